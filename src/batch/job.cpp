#include "batch/job.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <dotart/picture_io.h>

#include "core/level_counts.h"
#include "io/decode.h"
#include "io/formats.h"
#include "io/output_writers.h"
#include "io/palette_file.h"
#include "io/png_check.h"
#include "kernels/animation.h"
#include "kernels/blocks.h"
#include "kernels/orient.h"

namespace dotart {

std::optional<Dimensions> expected_output(
    const PictureProbe& probe, const ConversionSettings& settings)
{
    if (probe.width <= 0 || probe.height <= 0)
        return std::nullopt;
    // Orientations 5 to 8 are the quarter turns and transpositions.
    const bool turned = settings.auto_orient && probe.orientation >= 5;
    const Dimensions size = output_dimensions(
        turned ? probe.height : probe.width, turned ? probe.width : probe.height, settings);
    if (size.width <= 0)
        return std::nullopt;
    return size;
}

bool output_is_current(
    const PictureProbe& probe, const std::filesystem::path& output, const JobContext& context)
{
    const std::optional<Dimensions> size = expected_output(probe, context.settings);
    return size && is_complete_png(output, size->width, size->height, context.recorded);
}

namespace {

// The probed picture decoded and turned as the settings ask, its levels
// counted band by band while the rows are still in the cache, and what the
// conversion needs to know of it.
struct ReadPicture {
    DecodedPicture decoded;
    LevelCounts levels;
    std::vector<std::string> warnings;

    ConversionAids aids(int threads) const
    {
        ConversionAids aids { threads };
        aids.full_width = decoded.full_width;
        aids.full_height = decoded.full_height;
        return aids;
    }
};

void read_into(ReadPicture& read, const PictureProbe& probe, const ConversionSettings& settings)
{
    LevelCounts& levels = read.levels;
    const bool counted = tone_reads_levels(settings);
    read.decoded = decode_file_bytes(
        probe.bytes, decode_reduction(settings),
        [&levels, counted](const Picture& rows, int first, int end) {
            if (counted)
                levels.add_rows(rows, first, end);
        },
        kMaxPicturePixels, &read.warnings);
    // Turning a picture moves its pixels, not its levels. Most pictures are
    // stored upright and are not copied.
    if (settings.auto_orient && probe.orientation != 1) {
        read.decoded.picture = orient(read.decoded.picture, probe.orientation);
        if (probe.orientation >= 5)
            std::swap(read.decoded.full_width, read.decoded.full_height);
    }
}

// Whether the probed still can go to the shrink row by row as its decoder
// makes the rows, never held whole: when its format decodes that way and
// neither a grid to find, a turn nor the detail shrink (which looks a block
// around each pixel) needs the whole picture first.
bool can_stream(const PictureProbe& probe, const ConversionSettings& settings)
{
    return probe.rows_memory > 0 && settings.grid.kind == GridSettings::Kind::off
        && !(settings.auto_orient && probe.orientation != 1)
        && settings.shrink == ConversionSettings::Shrink::tent;
}

// Whether it does so on a single decode: when the contrast's mean level
// need not be known before the first row.
bool streams(const PictureProbe& probe, const ConversionSettings& settings)
{
    return can_stream(probe, settings) && !tone_reads_levels(settings);
}

// The still's rows, decoded afresh as they are asked for.
std::unique_ptr<DecodingRows> decoding_rows(
    const PictureProbe& probe, const ConversionSettings& settings)
{
    DecodeRequest request;
    request.max_pixels = kMaxPicturePixels;
    request.reduction = decode_reduction(settings);
    // The file's pages behind the decoder leave memory as it goes.
    if (probe.file.mapped())
        request.read_past = [&file = probe.file](std::size_t end) { file.let_go_before(end); };
    return probe.format->rows(probe.bytes, request);
}

} // namespace

ShrunkBlocks read_and_shrink(const PictureProbe& probe, const JobContext& context, Road road,
    std::vector<std::string>* warnings)
{
    const bool count_first = road == Road::count_levels_first;
    if (streams(probe, context.settings) || count_first) {
        LevelCounts levels;
        if (count_first) {
            const std::unique_ptr<DecodingRows> first = decoding_rows(probe, context.settings);
            for (int y = 0; y < first->height(); ++y)
                levels.add_row(first->row(y), first->width(), first->channels());
            first->finish();
        }
        const std::unique_ptr<DecodingRows> rows = decoding_rows(probe, context.settings);
        ShrunkBlocks shrunk = shrink_rows_to_blocks(*rows, rows->full_width(), rows->full_height(),
            context.settings, count_first ? &levels : nullptr);
        rows->finish();
        return shrunk;
    }
    ReadPicture read;
    read_into(read, probe, context.settings);
    if (warnings)
        warnings->insert(warnings->end(), read.warnings.begin(), read.warnings.end());
    return shrink_to_blocks(
        read.decoded.picture, context.settings, read.aids(context.threads), &read.levels);
}

BlockPicture read_and_pixelate(const PictureProbe& probe, const JobContext& context, Road road,
    std::vector<std::string>* warnings)
{
    ShrunkBlocks shrunk = read_and_shrink(probe, context, road, warnings);
    reduce_colours(shrunk, context.settings);
    return std::move(shrunk.blocks);
}

namespace {

// Whether the probed input takes the animation's road: with the settings'
// animation, when it is written as a GIF, has more than one frame, or has
// frames apart from its still picture.
bool animates(const PictureProbe& probe, const ConversionSettings& settings, OutputKind kind)
{
    return settings.animation != ConversionSettings::Animation::off
        && (kind == OutputKind::gif || frame_count(probe.bytes) > 1
            || still_is_no_frame(probe.bytes));
}

// What a block costs from the shrink to the written file: its colour in the
// small picture, its counts, its point in the palette search and its entry
// in the maps. At most 30 bytes measured (camera photographs at -p 1
// -c 256 --keep-alpha, whose blocks are their pixels); 48 counted.
constexpr std::uint64_t kBytesABlock = 48;

// The most blocks a picture or frame of the probed size gives: as many as
// the shrink makes, or a grid's cells (a found grid's are at least 2 pixels
// a side).
std::uint64_t blocks_of(const PictureProbe& probe, const ConversionSettings& settings)
{
    if (settings.grid.kind == GridSettings::Kind::off) {
        // A size of 0 fails the picture before it has blocks.
        if (settings.pixel_size == 0)
            return 0;
        return std::uint64_t(blocks_along(probe.width, settings.pixel_size))
            * std::uint64_t(blocks_along(probe.height, settings.pixel_size));
    }
    double across = 2, down = 2;
    if (settings.grid.kind == GridSettings::Kind::fixed)
        across = std::max(1.0, settings.grid.cell_width),
        down = std::max(1.0, settings.grid.cell_height);
    return std::uint64_t(std::ceil(probe.width / across) * std::ceil(probe.height / down));
}

} // namespace

std::uint64_t memory_needed(
    const PictureProbe& probe, const ConversionSettings& settings, OutputKind kind, Road road)
{
    if (probe.memory == 0)
        return 0;
    const std::uint64_t width = std::uint64_t(probe.width), height = std::uint64_t(probe.height);
    const std::uint64_t blocks = blocks_of(probe, settings) * kBytesABlock;
    // A grid is found and sampled on a copy of the picture with its tone
    // and effects (RGB or RGBA).
    const std::uint64_t grid
        = settings.grid.kind == GridSettings::Kind::off ? 0 : width * height * 4;
    // The detail shrink holds the picture with its tone and effects (4 bytes
    // a pixel at most) and two planes of lightness beside it.
    const std::uint64_t detail
        = settings.shrink == ConversionSettings::Shrink::tent ? 0 : width * height * 6;
    if (!animates(probe, settings, kind))
        return (streams(probe, settings) || road == Road::count_levels_first ? probe.rows_memory
                                                                             : probe.memory)
            + grid + detail + blocks;
    // The frames come one at a time: one read as its still would be, with
    // the canvas, the canvas kept for a frame disposed of to what was before
    // it and the frame's own RGBA pixels beside it (4 bytes a pixel each).
    const std::uint64_t frame = probe.memory + grid + detail + width * height * 12;
    // Every frame's blocks stay until the palette is made from all of them,
    // with the maps from pixels to blocks (4 bytes a column and a row).
    const std::uint64_t frames = std::uint64_t(std::max(1, frame_count(probe.bytes)));
    const std::uint64_t kept = frames * (blocks + (width + height) * 8);
    // The file is written a frame at a time, its rows deflated as they come:
    // what changed since the frame before is found from a number a block of
    // each (8 bytes a block), a few rows of the output are held (16 bytes a
    // column at most), and deflate's pieces and state take 0.3 MiB.
    const std::optional<Dimensions> output = expected_output(probe, settings);
    const std::uint64_t output_width
        = output && output->width > 0 ? std::uint64_t(output->width) : width;
    const std::uint64_t writing = blocks_of(probe, settings) * 8 + output_width * 16 + (1 << 20);
    return frame + kept + writing;
}

Admission admission(const PictureProbe& probe, const ConversionSettings& settings, OutputKind kind,
    const MemoryGate& gate)
{
    const std::uint64_t needed = memory_needed(probe, settings, kind);
    if (streams(probe, settings) || !can_stream(probe, settings) || gate.could_enter(needed)
        || animates(probe, settings, kind))
        return { needed, Road::as_settings_ask };
    return { memory_needed(probe, settings, kind, Road::count_levels_first),
        Road::count_levels_first };
}

std::optional<BlockAnimation> read_and_animate(
    const PictureProbe& probe, OutputKind kind, const JobContext& context)
{
    const ConversionSettings& settings = context.settings;
    if (!animates(probe, settings, kind))
        return std::nullopt;
    int plays = 1;
    BlockAnimation animation = pixelate_frames(
        [&](const FrameSink& sink) { plays = draw_animation(probe.bytes, sink).plays; }, settings,
        kind == OutputKind::gif, context.threads);
    animation.plays = plays;
    return animation;
}

std::filesystem::path palette_beside(const std::filesystem::path& picture)
{
    std::filesystem::path palette = picture;
    return palette.replace_extension(".gpl");
}

Destination file_destination(
    const std::filesystem::path& picture, OutputKind kind, const ConversionSettings& settings)
{
    // A shared palette is one file for the whole batch, written by it.
    const bool palette = settings.save_palette && !settings.shared_palette;
    return { kind, picture, palette ? palette_beside(picture) : std::filesystem::path(), {} };
}

namespace {

// Hands what `encode` makes to the destination's sink, or to its file, which
// appears only once complete; then writes the palette file of `pictures`.
void write_through(const Destination& destination,
    const std::function<void(const WriteBytes&)>& encode,
    const std::vector<const BlockPicture*>& pictures, const PaletteLayout& layout)
{
    if (destination.sink) {
        encode([&](const void* data, std::size_t size) {
            if (size > 0) // an empty piece may come without a place
                destination.sink({ static_cast<const std::uint8_t*>(data), size });
        });
    } else {
        write_atomically(destination.picture, encode);
    }
    if (!destination.palette.empty()) {
        write_atomically(destination.palette, [&](const WriteBytes& write) {
            encode_palette_to(utf8_of(destination.palette.stem()), pictures, write, layout);
        });
    }
}

PngOptions png_options(const JobContext& context)
{
    return PngOptions { context.recorded, context.settings.indexed,
        palette_layout(context.settings) };
}

} // namespace

void write_outputs(
    const Destination& destination, const BlockPicture& blocks, const JobContext& context)
{
    const PngOptions options = png_options(context);
    write_through(
        destination, [&](const WriteBytes& write) { kPngWriter.picture(blocks, options, write); },
        { &blocks }, options.palette);
}

void write_outputs(
    const Destination& destination, const BlockAnimation& animation, const JobContext& context)
{
    const OutputWriter& writer = animation_writer(
        destination.kind == OutputKind::gif ? AnimationFormat::gif : AnimationFormat::apng);
    const PngOptions options = png_options(context);
    std::vector<const BlockPicture*> frames;
    for (const BlockPicture& frame : animation.frames)
        frames.push_back(&frame);
    write_through(
        destination, [&](const WriteBytes& write) { writer.animation(animation, options, write); },
        frames, options.palette);
}

Written convert_probed(const PictureProbe& probe, const Destination& destination,
    const JobContext& context, MemoryGate* gate)
{
    std::optional<MemoryGate::Ticket> ticket;
    Road road = Road::as_settings_ask;
    if (gate) {
        const Admission admitted = admission(probe, context.settings, destination.kind, *gate);
        ticket.emplace(*gate, admitted.bytes);
        road = admitted.road;
    }
    // The outputs are encoded as they are written, never held whole: the
    // estimate above covers the writing too.
    if (const std::optional<BlockAnimation> animation
        = read_and_animate(probe, destination.kind, context)) {
        write_outputs(destination, *animation, context);
        return Written::of(animation->frames.front(), int(animation->frames.size()));
    }
    std::vector<std::string> warnings;
    const BlockPicture blocks = read_and_pixelate(probe, context, road, &warnings);
    write_outputs(destination, blocks, context);
    return Written::of(blocks, 0, std::move(warnings));
}

} // namespace dotart
