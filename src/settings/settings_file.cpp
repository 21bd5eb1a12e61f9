#include "settings/settings_file.h"

#include <climits>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace dotart {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A reason in Japanese, with the library's own words after it.
std::runtime_error failure(const std::string& reason, const std::string& detail)
{
    return std::runtime_error(reason + " (" + detail + ")");
}

std::string read_whole_file(const char* path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw failure("設定ファイルを開けません", file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw failure("設定ファイルを読めません", file.errorString().toStdString());
    return bytes.toStdString();
}

} // namespace

SettingsDocument parse_config(std::string_view bytes)
{
    // nlohmann skips a byte-order mark and stops at a NUL byte without a word;
    // both mean the file is not what this program wrote, so they are errors.
    if (bytes.starts_with(kByteOrderMark))
        throw failure("先頭に BOM があります", "file begins with a UTF-8 byte-order mark");
    if (bytes.find('\0') != std::string_view::npos)
        throw failure("NUL 文字が含まれています", "file contains a NUL byte");

    const auto check
        = [](int depth, SettingsDocument::parse_event_t event, SettingsDocument& value) {
              if (depth > MAX_CONFIG_DEPTH)
                  throw failure("入れ子が深すぎます",
                      "nesting deeper than " + std::to_string(MAX_CONFIG_DEPTH) + " levels");
              // A number beyond the range of a double would be saved as null.
              if (event == SettingsDocument::parse_event_t::value && value.is_number_float()
                  && !std::isfinite(value.get<double>()))
                  throw failure("数値が大きすぎます", "number out of range");
              return true;
          };
    SettingsDocument document;
    try {
        document = SettingsDocument::parse(bytes.begin(), bytes.end(), check);
    } catch (const SettingsDocument::exception& error) {
        throw failure("JSON として読めません", error.what());
    }
    if (!document.is_object())
        throw failure("設定がオブジェクトではありません",
            std::string("top-level value is a ") + document.type_name() + ", not an object");
    return document;
}

SettingsDocument load_config(std::ostream& diagnostics)
{
    if (!QFileInfo::exists(QString::fromUtf8(CONFIG_FILE)))
        return SettingsDocument::object();
    try {
        return parse_config(read_whole_file(CONFIG_FILE));
    } catch (const std::exception& error) {
        diagnostics << "設定読み込みエラー: " << error.what() << std::endl;
        return SettingsDocument::object();
    }
}

SettingsDocument load_config()
{
    return load_config(std::cout);
}

std::string format_config(const SettingsDocument& config)
{
    std::string text = config.dump(2);
#ifdef _WIN32
    // Raw line breaks only come from the layout; breaks inside texts are escaped.
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

void save_config(const SettingsDocument& config, std::ostream& diagnostics)
{
    try {
        std::string text;
        try {
            text = format_config(config);
        } catch (const SettingsDocument::exception& error) {
            throw failure("設定を書き出せません", error.what());
        }
        QSaveFile file(QString::fromUtf8(CONFIG_FILE));
        // Where the folder takes no new files but config.json itself may be
        // written (a shared or locked-down folder), it is rewritten in
        // place, as a plain rewrite would; elsewhere a temporary file keeps
        // the old one whole until the new one is complete.
        file.setDirectWriteFallback(true);
        // Unbuffered: a buffered QSaveFile can report a successful commit on a
        // full disk after its final flush failed, leaving an empty file.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw failure("設定ファイルを書けません", file.errorString().toStdString());
        // A disk that fills part way through a write takes what fits and
        // says nothing; only the next write fails with the cause.
        for (qint64 done = 0; done < qint64(text.size());) {
            const qint64 written = file.write(text.data() + done, qint64(text.size()) - done);
            if (written <= 0) {
                const std::string reason = file.errorString().toStdString();
                file.cancelWriting();
                throw failure("設定ファイルを書けません", reason);
            }
            done += written;
        }
        if (!file.commit())
            throw failure("設定ファイルを書けません", file.errorString().toStdString());
    } catch (const std::exception& error) {
        diagnostics << "設定保存エラー: " << error.what() << std::endl;
    }
}

void save_config(const SettingsDocument& config)
{
    save_config(config, std::cout);
}

int config_int(const SettingsDocument& config, const char* key, int fallback)
{
    const auto it = config.find(key);
    if (it == config.end())
        return fallback;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= std::uint64_t(INT_MAX) ? int(value) : fallback;
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        return value >= INT_MIN && value <= INT_MAX ? int(value) : fallback;
    }
    return fallback;
}

double config_real(const SettingsDocument& config, const char* key, double fallback)
{
    const auto it = config.find(key);
    if (it == config.end() || !it->is_number())
        return fallback;
    return it->get<double>();
}

std::vector<std::string> config_texts(const SettingsDocument& config, const char* key)
{
    std::vector<std::string> texts;
    const auto it = config.find(key);
    if (it == config.end() || !it->is_array())
        return texts;
    for (const auto& element : *it) {
        if (element.is_string())
            texts.push_back(element.get<std::string>());
    }
    return texts;
}

} // namespace dotart
