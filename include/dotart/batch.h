#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include <QString>
#include <QStringList>

#include <dotart/conversion.h>

namespace dotart {

struct BatchCounts {
    int count_success = 0;
    int count_fail = 0;
    int count_skipped = 0; // outputs already complete, with skip_existing
    // The most pictures that were being converted at once.
    int most_at_once = 0;
};

// How much memory the pictures converted at once may take together, as
// estimated from their headers. 0 means half the physical memory (no limit
// where that cannot be told).
struct MemoryBudget {
    std::uint64_t bytes = 0;
};

// The base name of `path` without its last extension. The extension starts
// at the last dot that has something other than dots before it: "photo.jpg"
// gives "photo", ".hidden" stays ".hidden", "name." gives "name".
QString stem_of(const QString& path);

// "{stem}_pixelated_{pixel_size}_{color_reduce}.png"; a small output adds
// "_small" and a scaled one "_x{scale}" before ".png".
QString output_file_name(
    const QString& input_path, int pixel_size, int color_reduce, OutputSize size = {});

// The settings that decide an output's pixels, in one line of printable
// ASCII: what record_settings writes into each output and what
// skip_existing compares.
std::string settings_text(const ConversionSettings& settings);

// The output path for `input_path` inside `output_dir`.
QString output_path(const QString& output_dir, const QString& input_path, int pixel_size,
    int color_reduce, OutputSize size = {});

// Reads one picture, converts it and writes the PNG; throws on any failure,
// leaving no output file behind. `threads` is how many threads the one
// picture may keep busy.
void convert_file(const QString& input_path, const QString& output_file,
    const ConversionSettings& settings, int threads = 1);

// Called after each picture with the number finished so far and its path.
using BatchProgress = std::function<void(int finished, const QString& input_path)>;

// What became of one input of a batch.
struct PictureResult {
    enum class Status { converted, failed, skipped };
    int index = 0; // position in the input list
    QString input;
    QString output;
    Status status = Status::converted;
    std::string error; // the failure line's reason; empty unless failed
    int width = 0, height = 0; // of the output; 0 when there is none
    double ms = 0; // time spent on the picture
};

// How a batch runs, beyond the conversion settings. The defaults are the
// window's batch run.
struct BatchControl {
    int jobs = 1;
    BatchProgress progress;
    MemoryBudget memory;
    // Each input's own output folder (a recursive run mirrors subfolders);
    // empty: every output goes to the batch's output folder.
    QStringList output_dirs;
    // Every output records the settings it was made with (settings_text) in
    // a tEXt chunk; the window's outputs carry none.
    bool record_settings = false;
    // An input whose output already is a complete PNG of the size it would
    // have (and, with record_settings, made with the same settings) is not
    // converted again.
    bool skip_existing = false;
    // Told of every input in input order, as soon as it and all before it
    // are done.
    std::function<void(const PictureResult&)> done;
    // Once true, no further picture starts; those in progress finish. The
    // inputs never started are not told of.
    const std::atomic<bool>* stop = nullptr;
    // An input whose output an earlier input of the batch already writes
    // fails, naming both, instead of replacing that output (the command
    // line's way). Off, the last of them is the one kept, as in the window.
    bool refuse_same_output = false;
};

// Converts every path into `output_dir`. A picture that fails costs itself
// alone: one line "変換失敗: {input_path} -> {error}" on `failures`, counted,
// and the batch goes on. The folders are neither tested nor created.
//
// With `jobs` above 1 that many pictures are converted at once; when there
// are fewer pictures than cores, the idle cores help with each picture. A
// picture starts only while the pictures in progress, with it, fit `memory`;
// one larger than the whole budget runs alone. The files written, the counts
// and the order of the failure lines (input order) are the same as with one
// job. Inputs that share an output name are converted one after the other in
// input order, so the last of them is the one kept, unless
// `control.refuse_same_output` fails all but the first.
BatchCounts convert_batch(const QStringList& input_paths, const QString& output_dir,
    const ConversionSettings& settings, std::ostream& failures, const BatchControl& control);

// The same with only the number of jobs, progress and memory budget given.
BatchCounts convert_batch(const QStringList& input_paths, const QString& output_dir,
    const ConversionSettings& settings, std::ostream& failures, int jobs = 1,
    const BatchProgress& progress = {}, MemoryBudget memory = {});

} // namespace dotart
