// dotart-cli: the headless converter, over the same library and with the same
// output names and failure lines as the window's batch run.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/cli_options.h"
#include "cli/option_table.h"
#include "messages/error_words.h"
#include "platform/console.h"
#include "platform/platform.h"
#include <dotart/batch.h>
#include <dotart/picture_io.h>
#include <dotart/progress_file.h>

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

    void update(int finished, const std::filesystem::path& path)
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
            seconds > 0 ? finished / seconds : 0.0, display_path(path.filename()).c_str());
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

// Set by an interrupt (SIGINT or SIGTERM, Ctrl-C on Windows): no further
// picture starts, those in progress finish, and the run ends with 128 + the
// signal's number.
std::atomic<bool> stop_requested = false;
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void request_stop(int signal)
{
    stop_signal = signal;
    stop_requested = true;
}

// A decoder's words as JSON text: bytes that are not UTF-8 escaped as in
// a shown path, so that the line always parses.
std::string json_text(const std::string& words)
{
    return display_path(path_from_utf8(words));
}

// The --report file: one JSON object a line, written as each picture is
// told of, under a temporary name until the run is complete. Only a whole
// report, synced to the disk, replaces an earlier one of the same name; a
// failure leaves that earlier report as it was.
class Report {
public:
    // `with_grid`: each line also tells the cell size found.
    Report(const std::filesystem::path& path, bool with_grid)
        : file_(open(path))
        , with_grid_(with_grid)
    {
    }

    void add(const PictureResult& result)
    {
        static const char* const kStatus[] = { "converted", "failed", "skipped" };
        // Names as shown: bytes that are not UTF-8 escaped, so every line
        // is valid JSON.
        nlohmann::ordered_json line;
        line["input"] = display_path(result.input);
        line["output"] = display_path(result.output);
        line["status"] = kStatus[int(result.status)];
        line["error"] = result.error ? nlohmann::ordered_json(messages::reason(*result.error))
                                     : nlohmann::ordered_json(nullptr);
        line["error_kind"] = result.error
            ? nlohmann::ordered_json(error_kind_name(result.error->kind))
            : nlohmann::ordered_json(nullptr);
        line["warnings"] = nlohmann::ordered_json::array();
        for (const std::string& warning : result.warnings)
            line["warnings"].push_back(json_text(warning));
        line["width"] = result.width;
        line["height"] = result.height;
        if (with_grid_) {
            line["cell_width"] = std::round(result.cell_width * 1000) / 1000;
            line["cell_height"] = std::round(result.cell_height * 1000) / 1000;
        }
        line["ms"] = std::round(result.ms * 10) / 10;
        if (!failed_)
            tell(file_.write(line.dump() + std::string(platform::kLineEnd)));
    }

    // Syncs the report and gives it its name; false when anything failed.
    bool complete()
    {
        if (!failed_)
            tell(file_.finish());
        return !failed_;
    }

private:
    static ProgressFile open(const std::filesystem::path& path)
    {
        std::filesystem::path progress = path;
        progress += ".part";
        Result<ProgressFile> file = ProgressFile::create(path, progress);
        if (!file)
            throw UsageError("レポートを書けません: " + display_path(file.error().path) + " ("
                + messages::system_error_words(file.error().system_error) + ")");
        return std::move(file).value();
    }

    void tell(const Result<void>& done)
    {
        if (done)
            return;
        failed_ = true;
        std::cerr << "dotart-cli: レポートを書けません: " << display_path(done.error().path) << " ("
                  << messages::system_error_words(done.error().system_error) << ")" << std::endl;
    }

    ProgressFile file_;
    bool with_grid_ = false;
    bool failed_ = false;
};

// What -v prints under a picture converted for each thing its reader met
// and passed over (PictureResult::warnings).
std::string warning_line(const std::filesystem::path& input, const std::string& warning)
{
    return "警告: " + display_path(input) + " -> 読み飛ばしました (" + warning + ")";
}

// What -v prints for a picture converted: where it went, how large it is
// and, with a grid, the cell size found there; with -c auto, the colours
// chosen.
std::string converted_line(const std::filesystem::path& input, const std::filesystem::path& output,
    int width, int height, double cell_width, double cell_height, int colours)
{
    char size[96];
    std::snprintf(size, sizeof size, "%d x %d", width, height);
    std::string line = display_path(input) + " -> " + display_path(output) + ": " + size;
    if (colours > 0)
        line += "、" + std::to_string(colours) + " 色";
    if (cell_width > 0) {
        std::snprintf(size, sizeof size, "（格子 %.2f x %.2f ピクセル）", cell_width, cell_height);
        line += size;
    }
    return line;
}

// The whole of standard input, for "-" as the picture.
std::vector<std::uint8_t> read_standard_input()
{
    std::vector<std::uint8_t> bytes;
    if (const int error = platform::read_standard_input(bytes))
        throw UsageError("標準入力を読めません (" + messages::system_error_words(error) + ")");
    return bytes;
}

// One picture (a file or "-") to one file or to standard output ("-"), by
// the library's own road for a picture of a batch.
int run_single(const CliOptions& options, const std::filesystem::path& input,
    const ConversionSettings& settings)
{
    const int threads = std::max(1, int(std::thread::hardware_concurrency()));
    std::optional<std::vector<std::uint8_t>> standard_input;
    if (input == "-")
        standard_input = read_standard_input();
    OneOutput output { options.output, {}, options.output_kind };
    // Standard output has no name: what it gets follows the settings and the input.
    if (options.output == "-")
        output = { {},
            [](std::span<const std::uint8_t> bytes) {
                return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()
                    && std::fflush(stdout) == 0;
            },
            std::nullopt };
    const PictureResult result = convert_one(input,
        standard_input ? std::optional<std::span<const std::uint8_t>>(*standard_input)
                       : std::nullopt,
        output, settings, threads, true,
        MemoryBudget { std::uint64_t(options.max_memory_mb) << 20, true });
    if (result.error) {
        std::cerr << messages::failure_line(input, *result.error) << std::endl;
        return 1;
    }
    if (options.verbose && !options.quiet) {
        std::cerr << converted_line(input, options.output, result.width, result.height,
            result.cell_width, result.cell_height, result.colours);
        if (result.frames > 0)
            std::cerr << "、" << result.frames << " フレーム";
        std::cerr << std::endl;
        for (const std::string& warning : result.warnings)
            std::cerr << warning_line(input, warning) << std::endl;
    }
    return 0;
}

// How the batch of a run goes: every core unless told, the outputs named
// by their settings and skipped when current, stopped by a signal.
BatchControl batch_control(const CliOptions& options, const InputList& inputs)
{
    BatchControl control;
    control.jobs
        = options.jobs > 0 ? options.jobs : std::max(1, int(std::thread::hardware_concurrency()));
    control.memory = MemoryBudget { std::uint64_t(options.max_memory_mb) << 20, true };
    control.output_dirs = inputs.output_dirs;
    control.skip_existing = options.skip_existing;
    // Two inputs with one stem would write one output; the later fails
    // rather than silently replace the earlier.
    control.refuse_same_output = true;
    // Each output says what made it, so --skip-existing never keeps one made
    // with other settings.
    control.record_settings = true;
    control.stop = &stop_requested;
    return control;
}

void create_output_folders(const InputList& inputs)
{
    for (const std::filesystem::path& dir : inputs.output_dirs) {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        if (error)
            throw UsageError("出力フォルダを作れません: " + display_path(dir) + " ("
                + messages::system_error_words(error.value()) + ")");
    }
}

// Many pictures into a folder: failure lines in input order, each as soon
// as all before it are done, the counts, the report; the exit code.
int run_batch(
    const CliOptions& options, const InputList& inputs, const ConversionSettings& settings)
{
    std::optional<Report> report;
    if (!options.report.empty())
        report.emplace(options.report, settings.grid.kind != GridSettings::Kind::off);
    create_output_folders(inputs);
    BatchControl control = batch_control(options, inputs);
    platform::on_interrupt(request_stop);
    std::optional<ProgressLine> progress;
    if (!options.quiet && platform::standard_error_is_terminal()) {
        progress.emplace(int(inputs.paths.size()));
        control.progress = [&](int finished, const std::filesystem::path& path) {
            progress->update(finished, path);
        };
    }
    std::ostream& failures = progress ? progress->failures() : std::cerr;
    const bool verbose = options.verbose && !options.quiet;
    control.done = [&failures, &report, verbose](const PictureResult& result) {
        if (result.error)
            failures << messages::failure_line(result.input, *result.error) << std::endl;
        else if (verbose && result.status == PictureResult::Status::converted) {
            failures << converted_line(result.input, result.output, result.width, result.height,
                result.cell_width, result.cell_height, result.colours)
                     << std::endl;
            for (const std::string& warning : result.warnings)
                failures << warning_line(result.input, warning) << std::endl;
        }
        if (report)
            report->add(result);
    };
    const BatchCounts counts = convert_batch(inputs.paths, options.output, settings, control);
    if (counts.palette_error)
        failures << messages::failure_line(counts.palette_error->path, *counts.palette_error)
                 << std::endl;
    if (progress)
        progress->finish();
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

int run(const std::vector<std::string>& arguments)
{
    const CliOptions options = parse_arguments(arguments);
    if (options.help) {
        std::cout << help_text();
        return 0;
    }
    if (options.list_palettes) {
        std::cout << palette_list();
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
    if (!output_is_file(options))
        return run_batch(options, inputs, settings);
    return inputs.paths.empty() ? 0 : run_single(options, inputs.paths.front(), settings);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
    platform::prepare_standard_streams();
    try {
        return run(arguments);
    } catch (const UsageError& error) {
        std::cerr << "dotart-cli: " << error.what() << "（--help で使い方を表示）" << std::endl;
        return 2;
    }
}
