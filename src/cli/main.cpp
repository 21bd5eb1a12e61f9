// dotart-cli: the headless converter, over the same library and with the same
// output names and failure lines as the window's batch run.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QFileInfo>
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
    const QStringList inputs = expand_inputs(options);
    const SettingsDocument config
        = options.use_config ? load_config(std::cerr) : SettingsDocument::object();
    const ConversionSettings settings = resolve_settings(options, config);
    const int jobs
        = options.jobs > 0 ? options.jobs : std::max(1, int(std::thread::hardware_concurrency()));

    const MemoryBudget memory { std::uint64_t(options.max_memory_mb) << 20 };
    BatchCounts counts;
    if (!options.quiet && isatty(STDERR_FILENO)) {
        ProgressLine progress(int(inputs.size()));
        counts = convert_batch(
            inputs, options.output_dir, settings, progress.failures(), jobs,
            [&](int finished, const QString& path) { progress.update(finished, path); }, memory);
        progress.finish();
    } else {
        counts = convert_batch(inputs, options.output_dir, settings, std::cerr, jobs, {}, memory);
    }
    std::cerr << counts.count_success << " 件の変換が完了しました。\n"
              << "失敗: " << counts.count_fail << " 件" << std::endl;
    return counts.count_fail == 0 ? 0 : 1;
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
