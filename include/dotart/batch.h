#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <dotart/conversion.h>
#include <dotart/error.h>
#include <dotart/export.h>
#include <dotart/picture_io.h>

namespace dotart {

// The base name of `path` without its last extension, as bytes. The
// extension starts at the last dot that has something other than dots
// before it: "photo.jpg" gives "photo", ".hidden" stays ".hidden", "name."
// gives "name".
DOTART_API std::string stem_of(const std::filesystem::path& path);

// "{stem}_pixelated_{pixel_size}_{color_reduce}.png"; a small output adds
// "_small" and a scaled one "_x{scale}" before ".png".
DOTART_API std::filesystem::path output_file_name(const std::filesystem::path& input_path,
    int pixel_size, int color_reduce, OutputSize size = {});

// Whether the output for `input_path` is an animated GIF under `settings`
// (ConversionSettings::animation); its name then ends in ".gif".
DOTART_API bool writes_gif(
    const ConversionSettings& settings, const std::filesystem::path& input_path);

// The output path for `input_path` inside `output_dir`.
DOTART_API std::filesystem::path output_path(const std::filesystem::path& output_dir,
    const std::filesystem::path& input_path, int pixel_size, int color_reduce,
    OutputSize size = {});

// The settings that decide an output's pixels, in one line of printable
// ASCII: what record_settings writes into each output and what
// skip_existing compares.
DOTART_API std::string settings_text(const ConversionSettings& settings);

// Reads one picture, converts it and writes the PNG, leaving no output file
// behind on failure. `threads` is how many threads the one picture may keep
// busy.
DOTART_API Result<void> convert_file(const std::filesystem::path& input_path,
    const std::filesystem::path& output_file, const ConversionSettings& settings, int threads = 1);

// Reads and converts one picture, as convert_file does, without writing it.
DOTART_API Result<BlockPicture> pixelate_file(
    const std::filesystem::path& input_path, const ConversionSettings& settings, int threads = 1);

// The same for the bytes of a picture file (standard input, say).
DOTART_API Result<BlockPicture> pixelate_bytes(
    std::span<const std::uint8_t> bytes, const ConversionSettings& settings, int threads = 1);

// What became of one input of a batch.
struct PictureResult {
    enum class Status { converted, failed, skipped };
    int index = 0; // position in the input list
    std::filesystem::path input;
    std::filesystem::path output;
    Status status = Status::converted;
    std::optional<Error> error; // only when failed
    int width = 0, height = 0; // of the output; 0 when there is none
    // The spacing of the cell grid found (ConversionSettings::grid); 0 when
    // none was asked for, or the output was skipped.
    double cell_width = 0, cell_height = 0;
    int frames = 0; // the frames of an output written as an animation; 0 for a picture
    // What the picture's reader met and passed over while every pixel
    // stayed as the file means it, each once, in its library's words led by
    // the format ("PNG: tIME: Ignoring invalid time value"); only when
    // converted, and none for an animation's frames.
    std::vector<std::string> warnings;
    int colours = 0; // the colour count chosen (ConversionSettings::auto_colours); else 0
    double ms = 0; // time spent on the picture
};

// How much memory the pictures converted at once may take together, as
// estimated from their headers and settings (an upper bound of each one's
// peak). A budget: pictures wait until they fit beside those in progress,
// and one larger than all of it runs alone; 0 means half the physical
// memory (no budget where that cannot be told). A `limit` is a promise
// about the whole process instead, what it holds already included: a
// picture estimated past what is left fails (over_memory_limit) and the
// rest go on.
struct MemoryBudget {
    std::uint64_t bytes = 0;
    bool limit = false;
};

// Where convert_one puts its output: the file of exactly that name, or,
// when `sink` is set, the bytes handed to it (standard output, say); the
// sink returns false, with errno set, when the system refused them, and the
// error (cannot_write) then has the path "-". `kind`, when given, is what
// is written; without it, a file is a GIF when its name says so
// (names_gif), and bytes are a GIF when the settings ask for one or follow
// a GIF input of more than one frame.
struct OneOutput {
    std::filesystem::path file;
    std::function<bool(std::span<const std::uint8_t>)> sink;
    std::optional<OutputKind> kind;
};

// One picture by a batch's own road, from the file `input` or, when
// `bytes` are given, from them (`input` then only names it in the result),
// to `output`, recording its settings (settings_text) when
// `record_settings`; `threads` may work on it. With settings.animation an
// animation keeps its frames: as a GIF where the output's kind is one, as
// an APNG otherwise. A `memory` limit
// holds as in a batch; a budget is nothing to a single picture.
DOTART_API PictureResult convert_one(const std::filesystem::path& input,
    std::optional<std::span<const std::uint8_t>> bytes, const OneOutput& output,
    const ConversionSettings& settings, int threads = 1, bool record_settings = false,
    MemoryBudget memory = {});

// How a batch runs, beyond the conversion settings. The defaults are the
// window's batch run (but for the number of jobs).
struct BatchControl {
    int jobs = 1;
    // Told after each picture with the number finished so far and its input.
    std::function<void(int finished, const std::filesystem::path& input)> progress;
    // Told of every input in input order, as soon as it and all before it
    // are done: where a program prints failure lines.
    std::function<void(const PictureResult&)> done;
    MemoryBudget memory;
    // Each input's own output folder (a recursive run mirrors subfolders);
    // empty: every output goes to the batch's output folder.
    std::vector<std::filesystem::path> output_dirs;
    // Every output records the settings it was made with (settings_text) in
    // a tEXt chunk; the window's outputs carry none.
    bool record_settings = false;
    // An input whose output already is a complete PNG of the size it would
    // have (and, with record_settings, made with the same settings) is not
    // converted again.
    bool skip_existing = false;
    // Once true, no further picture starts; those in progress finish. The
    // inputs never started are not told of.
    const std::atomic<bool>* stop = nullptr;
    // An input whose output an earlier input of the batch already writes
    // fails (same_output) instead of replacing that output (the command
    // line's way). Off, the last of them is the one kept, as in the window.
    bool refuse_same_output = false;
};

struct BatchCounts {
    int count_success = 0;
    int count_fail = 0; // the inputs that failed, and a shared palette file that did
    int count_skipped = 0; // outputs already complete, with skip_existing
    // The most pictures that were being converted at once.
    int most_at_once = 0;
    // A failure that belongs to no input: the shared palette file.
    std::optional<Error> palette_error;
};

// Converts every input into `output_dir`. A picture that fails costs itself
// alone: its result says why, it is counted, and the batch goes on. The
// folders are neither tested nor created. Before it writes, the batch
// removes the temporary files that a killed earlier run left beside its
// outputs (and their palette files), where the process that made them is gone.
//
// `control.jobs` pictures are converted at once; when there are fewer
// pictures than cores, the idle cores help with each picture. A picture
// starts only while the pictures in progress, with it, fit `control.memory`;
// one larger than the whole budget runs alone. The files written, the counts
// and the order of the results (input order) are the same whatever the
// number of jobs. Inputs that share an output name are converted one after
// the other in input order. The callbacks run one at a time, never while the
// batch holds a lock, on whichever thread finished the picture.
//
// On Linux with glibc the first batch sets, for the whole process, that
// freed blocks under 32 MiB stay in the C library's heap (so the next
// picture's working memory is not faulted in afresh), and each batch trims
// that heap when it ends.
DOTART_API BatchCounts convert_batch(const std::vector<std::filesystem::path>& input_paths,
    const std::filesystem::path& output_dir, const ConversionSettings& settings,
    const BatchControl& control = {});

} // namespace dotart
