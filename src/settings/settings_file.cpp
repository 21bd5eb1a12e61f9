#include "settings/settings_file.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "platform/files.h"
#include "platform/platform.h"

namespace dotart {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A reason in Japanese, with the library's own words after it.
std::runtime_error failure(const std::string& reason, const std::string& detail)
{
    return std::runtime_error(reason + " (" + detail + ")");
}

std::string system_words(int error)
{
    return std::strerror(error);
}

std::string read_whole_file(const char* path)
{
    platform::FileBytes file;
    int error = 0;
    switch (platform::FileBytes::open(path, file, error)) {
    case platform::FileStatus::ok:
        return std::string(reinterpret_cast<const char*>(file.data()), file.size());
    case platform::FileStatus::not_a_file:
        throw failure("設定ファイルを開けません", system_words(EISDIR));
    case platform::FileStatus::cannot_open:
        throw failure("設定ファイルを開けません", system_words(error));
    case platform::FileStatus::cannot_read:
        break;
    }
    throw failure("設定ファイルを読めません", system_words(error));
}

// Writes `text` over the file at `path` where it stands, for a folder that
// takes no new files: a failure part way leaves it damaged, so this is
// only the fallback.
int write_in_place(const char* path, const std::string& text)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "wb"), std::fclose);
    if (!file)
        return errno;
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()
        || std::fflush(file.get()) != 0)
        return errno ? errno : EIO;
    return 0;
}

// Writes `text` to `path` under a temporary name first, so the old file
// stays whole until the new one is; keeps the old file's permissions.
// Where the folder takes no new files but the file itself may be written
// (a shared or locked-down folder), it is rewritten in place, as a plain
// rewrite would. Returns 0 or the errno that stopped it.
int write_config_file(const char* path, const std::string& text)
{
    std::error_code ignored;
    const auto old_status = std::filesystem::status(path, ignored);
    platform::FileWriter writer(path);
    if (const int error = writer.open(); error != 0) {
        const bool folder_closed = error == EACCES || error == EPERM;
        return folder_closed && std::filesystem::is_regular_file(old_status)
            ? write_in_place(path, text)
            : error;
    }
    if (const int error = writer.write(text.data(), text.size()); error != 0)
        return error;
    if (const int error = writer.commit(); error != 0)
        return error;
    if (std::filesystem::is_regular_file(old_status))
        std::filesystem::permissions(path, old_status.permissions(), ignored);
    return 0;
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
    std::error_code ignored;
    if (!std::filesystem::exists(CONFIG_FILE, ignored))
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
    // Raw line breaks only come from the layout; breaks inside texts are escaped.
    std::string text;
    for (char c : config.dump(2)) {
        if (c == '\n')
            text += platform::kLineEnd;
        else
            text += c;
    }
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
        if (const int error = write_config_file(CONFIG_FILE, text); error != 0)
            throw failure("設定ファイルを書けません", system_words(error));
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
