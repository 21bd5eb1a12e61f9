#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <dotart/conversion.h>

#include <dotart/picture_io.h>

#include "batch/scheduler.h"
#include "io/probe.h"
#include "kernels/blocks.h"

// One input's road through a batch: probe, read, convert, write. Each step
// throws Failure; the batch turns it into the input's result.
namespace dotart {

// What every job of a batch shares.
struct JobContext {
    const ConversionSettings& settings;
    std::string recorded; // the settings line each PNG carries, or empty
    int threads = 1; // the threads one picture may keep busy
};

// The size of the output the probed input will give, from its header
// alone; nothing when the header could not be read.
std::optional<Dimensions> expected_output(
    const PictureProbe& probe, const ConversionSettings& settings);

// Whether `output` already is what the probed input would give (the
// batch's skip_existing).
bool output_is_current(
    const PictureProbe& probe, const std::filesystem::path& output, const JobContext& context);

// How a still is read. A moved contrast turns every level about the mean
// of all, so the picture is held whole until that is known; counting the
// levels on a decode of their own instead, and decoding again as the rows
// go to the shrink, keeps only rows in memory, for one more decode (an
// 18 MP photo: about 200 ms more, 11 MB at its peak instead of 78).
enum class Road { as_settings_ask, count_levels_first };

// Decodes the probed picture as the settings ask (turned upright, at full or
// reduced scale) and shrinks it to its blocks, before the palette step.
// Road::count_levels_first only where admission() gives it. What the
// decoder passed over (DecodeRequest::warnings) is added to `warnings`
// when given.
ShrunkBlocks read_and_shrink(const PictureProbe& probe, const JobContext& context,
    Road road = Road::as_settings_ask, std::vector<std::string>* warnings = nullptr);

// The same with the palette step: the picture's pixel art.
BlockPicture read_and_pixelate(const PictureProbe& probe, const JobContext& context,
    Road road = Road::as_settings_ask, std::vector<std::string>* warnings = nullptr);

// Where one input's output goes and what it is, decided once, where the
// output is named: every later step reads it, none looks at a name again.
struct Destination {
    OutputKind kind = OutputKind::png;
    std::filesystem::path picture; // the output file; empty with a sink
    std::filesystem::path palette; // its palette file; empty for none
    // When set, the output's bytes go here instead of to a file; it throws
    // Failure when the system refuses them.
    std::function<void(std::span<const std::uint8_t>)> sink;
};

// The palette file a picture's palette is written to: `picture` with the
// extension ".gpl".
std::filesystem::path palette_beside(const std::filesystem::path& picture);

// The destination of an output written as the file `picture`, with its
// palette beside it where the settings ask for one a picture.
Destination file_destination(
    const std::filesystem::path& picture, OutputKind kind, const ConversionSettings& settings);

// About how much memory converting the probed input holds at its peak, at
// most: with the settings' animation, one frame at a time and the blocks of
// all. `road`: the one a still is read by.
std::uint64_t memory_needed(const PictureProbe& probe, const ConversionSettings& settings,
    OutputKind kind, Road road = Road::as_settings_ask);

// What to ask of `gate` for the probed input, and the road that keeps to
// it: memory_needed, but where that would break a limit and a still with a
// moved contrast can stream, the two decodes that hold only rows.
struct Admission {
    std::uint64_t bytes;
    Road road;
};
Admission admission(const PictureProbe& probe, const ConversionSettings& settings, OutputKind kind,
    const MemoryGate& gate);

// With ConversionSettings::animation, the probed input as an animation:
// every frame, one palette, when the output is a GIF or the input has more
// than one frame or frames apart from its still (an APNG whose default
// picture is no frame). Nothing for a still picture, which takes the usual
// road.
std::optional<BlockAnimation> read_and_animate(
    const PictureProbe& probe, OutputKind kind, const JobContext& context);

// Writes the picture (or, when `animation` is given, its frames) where
// `destination` says, and the palette file it names. Throws Failure.
void write_outputs(
    const Destination& destination, const BlockPicture& blocks, const JobContext& context);
void write_outputs(
    const Destination& destination, const BlockAnimation& animation, const JobContext& context);

// What a picture's result tells of its output.
struct Written {
    Dimensions size;
    double cell_width = 0, cell_height = 0;
    int frames = 0; // written as an animation: its frames
    std::vector<std::string> warnings; // what the decoder passed over (PictureResult::warnings)
    int colours = 0; // BlockPicture::chosen_colours

    static Written of(
        const BlockPicture& blocks, int frames = 0, std::vector<std::string> warnings = {})
    {
        return { { blocks.width(), blocks.height() }, blocks.cell_width, blocks.cell_height, frames,
            std::move(warnings), blocks.chosen_colours };
    }
};

// The road of one probed input, read to written: as an animation where the
// settings and the input ask for one, else as a picture. `gate`, when
// given, admits the picture's memory before it is decoded; the ticket is
// given back before the output is written. Throws Failure.
Written convert_probed(const PictureProbe& probe, const Destination& destination,
    const JobContext& context, MemoryGate* gate = nullptr);

} // namespace dotart
