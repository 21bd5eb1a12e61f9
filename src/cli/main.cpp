// dotart-cli: the headless converter, over the same library and with the same
// output names and failure lines as the window's batch run.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include "cli/cli_options.h"
#include <dotart/batch.h>

using namespace dotart;
using namespace dotart::cli;

namespace {

// A one-line progress display on a terminal: count, rate and current file.
// Failure lines are held back and printed above it, so the two never mix.
class ProgressLine {
public:
    explicit ProgressLine(int total)
        : total_(total)
        , start_(std::chrono::steady_clock::now())
    {
    }

    std::ostream& failures() { return pending_; }

    void update(int finished, const QString& path)
    {
        std::fputs("\r\033[K", stderr);
        const std::string held = pending_.str();
        if (!held.empty()) {
            std::fputs(held.c_str(), stderr);
            pending_.str({});
        }
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        constexpr int kWidth = 24;
        const int filled = total_ > 0 ? finished * kWidth / total_ : kWidth;
        const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '-');
        std::fprintf(stderr, "[%s] %d/%d  %.1f 枚/秒  %s", bar.c_str(), finished, total_,
            seconds > 0 ? finished / seconds : 0.0,
            QFileInfo(path).fileName().toLocal8Bit().constData());
        std::fflush(stderr);
    }

    void finish()
    {
        std::fputs("\r\033[K", stderr);
        std::fputs(pending_.str().c_str(), stderr);
        std::fflush(stderr);
    }

private:
    int total_;
    std::chrono::steady_clock::time_point start_;
    std::ostringstream pending_;
};

// Set by SIGINT or SIGTERM: no further picture starts, those in progress
// finish, and the run ends with 128 + the signal's number.
std::atomic<bool> stop_requested = false;
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void request_stop(int signal)
{
    stop_signal = signal;
    stop_requested = true;
}

void stop_on_signals()
{
    struct sigaction action { };
    action.sa_handler = request_stop;
    // A second signal takes the default way out, for one who cannot wait.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A system error in Japanese, with the system's own words after it.
std::string system_error_words(int error)
{
    const char* words = nullptr;
    switch (error) {
    case ENOSPC:
        words = "ディスクに空きがありません";
        break;
    case EDQUOT:
        words = "ディスクの使用量の上限を超えました";
        break;
    case EFBIG:
        words = "ファイルが大きすぎます";
        break;
    case EACCES:
    case EPERM:
        words = "書き込みが許可されていません";
        break;
    case EROFS:
        words = "読み取り専用のファイルシステムです";
        break;
    case EIO:
        words = "入出力エラーです";
        break;
    default:
        words = "書き込みに失敗しました";
        break;
    }
    return std::string(words) + " (" + std::strerror(error) + ")";
}

// The --report file: one JSON object a line, written as each picture is
// told of, under a temporary name until the run is complete. Only a whole
// report, synced to the disk, replaces an earlier one of the same name; a
// failure leaves that earlier report as it was.
class Report {
public:
    explicit Report(const QString& path)
        : path_(QFile::encodeName(path).toStdString())
        , part_(path_ + ".part")
    {
        fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw UsageError(
                "レポートを書けません: " + part_ + " (" + system_error_words(errno) + ")");
    }
    ~Report()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void add(const PictureResult& result)
    {
        static const char* const kStatus[] = { "converted", "failed", "skipped" };
        nlohmann::ordered_json line;
        line["input"] = result.input.toStdString();
        line["output"] = result.output.toStdString();
        line["status"] = kStatus[int(result.status)];
        line["error"] = result.status == PictureResult::Status::failed
            ? nlohmann::ordered_json(result.error)
            : nlohmann::ordered_json(nullptr);
        line["width"] = result.width;
        line["height"] = result.height;
        line["ms"] = std::round(result.ms * 10) / 10;
        const std::string text = line.dump() + "\n";
        for (std::size_t done = 0; done < text.size() && error_ == 0;) {
            const ssize_t wrote = ::write(fd_, text.data() + done, text.size() - done);
            if (wrote < 0 && errno != EINTR)
                fail(part_, errno);
            else if (wrote > 0)
                done += std::size_t(wrote);
        }
    }

    // Syncs the report and gives it its name; false when anything failed.
    bool complete()
    {
        if (error_ == 0 && ::fsync(fd_) != 0)
            fail(part_, errno);
        if (::close(fd_) != 0 && error_ == 0)
            fail(part_, errno);
        fd_ = -1;
        // rename replaces the earlier report in one step, or not at all.
        if (error_ == 0 && ::rename(part_.c_str(), path_.c_str()) != 0)
            fail(path_, errno);
        return error_ == 0;
    }

private:
    void fail(const std::string& file, int error)
    {
        if (error_ != 0)
            return;
        error_ = error;
        std::cerr << "dotart-cli: レポートを書けません: " << file << " ("
                  << system_error_words(error) << ")" << std::endl;
    }

    std::string path_, part_;
    int fd_ = -1;
    int error_ = 0;
};

int run(const QStringList& arguments)
{
    const CliOptions options = parse_arguments(arguments);
    if (options.help) {
        std::cout << help_text().toStdString();
        return 0;
    }
    if (options.version) {
        std::cout << "dotart-cli " << DOTART_VERSION << "\n";
        return 0;
    }
    const InputList inputs = expand_inputs(options);
    const SettingsDocument config
        = options.use_config ? load_config(std::cerr) : SettingsDocument::object();
    const ConversionSettings settings = resolve_settings(options, config);
    std::optional<Report> report;
    if (!options.report.isEmpty())
        report.emplace(options.report);
    for (const QString& dir : inputs.output_dirs) {
        if (!QDir().mkpath(dir))
            throw UsageError(QStringLiteral("出力フォルダを作れません: %1").arg(dir).toStdString());
    }

    BatchControl control;
    control.jobs
        = options.jobs > 0 ? options.jobs : std::max(1, int(std::thread::hardware_concurrency()));
    control.memory = MemoryBudget { std::uint64_t(options.max_memory_mb) << 20 };
    control.output_dirs = inputs.output_dirs;
    control.skip_existing = options.skip_existing;
    // Two inputs with one stem would write one output; the later fails
    // rather than silently replace the earlier.
    control.refuse_same_output = true;
    // Each output says what made it, so --skip-existing never keeps one made
    // with other settings.
    control.record_settings = true;
    control.stop = &stop_requested;
    if (report)
        control.done = [&](const PictureResult& result) { report->add(result); };
    stop_on_signals();

    BatchCounts counts;
    if (!options.quiet && isatty(STDERR_FILENO)) {
        ProgressLine progress(int(inputs.paths.size()));
        control.progress
            = [&](int finished, const QString& path) { progress.update(finished, path); };
        counts = convert_batch(
            inputs.paths, options.output_dir, settings, progress.failures(), control);
        progress.finish();
    } else {
        counts = convert_batch(inputs.paths, options.output_dir, settings, std::cerr, control);
    }
    // Quiet: only the failure lines, nothing at all when every picture converted.
    if (!options.quiet) {
        std::cerr << counts.count_success << " 件の変換が完了しました。\n"
                  << "失敗: " << counts.count_fail << " 件" << std::endl;
        if (options.skip_existing)
            std::cerr << "スキップ: " << counts.count_skipped << " 件" << std::endl;
    }
    if (stop_requested) {
        std::cerr << "中断しました。" << std::endl;
        return 128 + int(stop_signal);
    }
    const bool reported = !report || report->complete();
    return counts.count_fail == 0 && reported ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    // Qt's image plug-ins need an application object; it reads no options.
    int qt_argc = 1;
    QCoreApplication application(qt_argc, argv);
    try {
        return run(arguments);
    } catch (const UsageError& error) {
        std::cerr << "dotart-cli: " << error.what() << "（--help で使い方を表示）" << std::endl;
        return 2;
    }
}
