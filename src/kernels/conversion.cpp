/*
 * Turns a picture into coloured blocks in two steps: a shrink to one pixel per block, then a
 * palette step on that small picture. The settings are checked first, then the tone tables are
 * made and an effect chain feeds toned rows to the shrink, or a whole toned picture where a grid
 * or the detail shrink needs one. The result carries maps from output pixels to blocks, and
 * weights that tell the palette step how much of the input a block covers. Inner functions throw
 * Failure; the public entry points at the end wrap them in catching and return a Result.
 */
#include <dotart/conversion.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "core/colour.h"
#include "core/failure.h"
#include "core/level_counts.h"
#include "core/new_picture.h"
#include "core/parallel.h"
#include "kernels/blocks.h"
#include "kernels/detail_shrink.h"
#include "kernels/effect_chain.h"
#include "kernels/grid.h"
#include "kernels/palette.h"
#include "kernels/resample.h"

namespace dotart {

namespace {

// Streaming a double drops trailing zeros, so whole numbers read as such: ("scale", 40, 1, 32)
// gives "scale 40; it must lie in 1..32".
std::string range_words(const char* name, double value, double low, double high)
{
    std::ostringstream words;
    words << name << " " << value << "; it must lie in " << low << ".." << high;
    return words.str();
}

// The three shrinking functions call this before any other work, so the code after it can divide
// by pixel_size and index by these counts. With a grid it runs twice, as shrink_to_blocks hands
// over to cells_to_blocks.
void check_settings(const ConversionSettings& settings)
{
    // A block size of 0 would divide by zero below, which no handler catches.
    if (!pixel_size_converts(settings.pixel_size))
        fail(ErrorKind::bad_settings,
            range_words(
                "pixel_size", settings.pixel_size, kPixelSizeRange.low, kPixelSizeRange.high));
    if (!kColorReduceRange.contains(settings.color_reduce))
        fail(ErrorKind::bad_settings,
            range_words("color_reduce", settings.color_reduce, kColorReduceRange.low,
                kColorReduceRange.high));
    if (settings.palette.size() > std::size_t(kColorReduceRange.high))
        fail(ErrorKind::bad_settings,
            range_words("a palette of size", double(settings.palette.size()), kColorReduceRange.low,
                kColorReduceRange.high));
    // Locked colours take places in an adaptive palette, so they may not outnumber color_reduce,
    // and beside a fixed palette the limit is 0. Nine locked with color_reduce 8 reports a count
    // of 9 outside 0..8.
    const std::vector<std::uint32_t>& locked = settings.locked_colours;
    if (!locked.empty()
        && (!settings.palette.empty() || locked.size() > std::size_t(settings.color_reduce)))
        fail(ErrorKind::bad_settings,
            range_words("locked colours, a count of", double(locked.size()), 0,
                settings.palette.empty() ? settings.color_reduce : 0));
    // max_error is checked just in this mode, so an odd value left in it does no harm when the
    // colour count is given.
    if (settings.auto_colours) {
        if (!settings.palette.empty() || settings.shared_palette
            || settings.animation != ConversionSettings::Animation::off)
            fail(ErrorKind::bad_settings,
                "an automatic colour count takes neither a fixed nor a shared palette, nor an "
                "animation");
        if (!kMaxErrorRange.contains(settings.max_error))
            fail(ErrorKind::bad_settings,
                range_words(
                    "max_error", settings.max_error, kMaxErrorRange.low, kMaxErrorRange.high));
    }
    // The scale counts for the scaled kind alone, and the cell sides below for a fixed grid alone;
    // under other kinds their values are ignored.
    const OutputSize size = settings.output_size;
    if (size.kind == OutputSize::Kind::scaled && !kOutputScaleRange.contains(size.scale))
        fail(ErrorKind::bad_settings,
            range_words("scale", size.scale, kOutputScaleRange.low, kOutputScaleRange.high));
    const GridSettings& grid = settings.grid;
    for (const double side : { grid.cell_width, grid.cell_height }) {
        if (grid.kind == GridSettings::Kind::fixed && !kGridCellRange.contains(side))
            fail(ErrorKind::bad_settings,
                range_words("a grid cell side", side, kGridCellRange.low, kGridCellRange.high));
    }
}

// RGBA blocks from a shrunk picture: a block at least half covered becomes
// opaque, with its colour divided back out when the shrink had multiplied it
// by its alpha, and any other becomes fully transparent. A picture without
// alpha is opaque throughout.
Picture opaque_or_clear(const Picture& shrunk, bool premultiplied = true)
{
    Picture rgba = new_picture(shrunk.width(), shrunk.height(), 4);
    const int n = shrunk.channels();
    const bool grey = n <= 2, alpha = n == 2 || n == 4;
    for (int y = 0; y < shrunk.height(); ++y) {
        const std::uint8_t* in = shrunk.row(y);
        std::uint8_t* out = rgba.row(y);
        for (int x = 0; x < shrunk.width(); ++x, in += n, out += 4) {
            const int a = alpha ? in[n - 1] : 255;
            // Leaving below 128 also keeps the division further down clear of a zero alpha.
            if (a < 128) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const int level = in[grey ? 0 : c];
                // Adding a / 2 rounds to nearest: level 100 at alpha 200 gives (25500 + 100) / 200
                // = 128. The cap at 255 catches a level that came out above its alpha, which would
                // otherwise wrap in eight bits.
                out[c] = premultiplied ? std::uint8_t(std::min(255, (level * 255 + a / 2) / a))
                                       : std::uint8_t(level);
            }
            out[3] = 255;
        }
    }
    return rgba;
}

// Callers deal with the full kind themselves before they get here, as it has no whole-number
// scale.
int output_scale(OutputSize size)
{
    return size.kind == OutputSize::Kind::small ? 1 : size.scale;
}

// Each output pixel's cell along a side split at `lines`.
std::vector<int> cell_map(const std::vector<int>& lines)
{
    // `lines` must start at 0 and rise, with the side's length last: {0, 3, 7} gives 0 0 0 1 1 1
    // 1. A first line above 0 would leave the pixels before it in cell 0.
    std::vector<int> map(std::size_t(lines.back()));
    for (std::size_t cell = 0; cell + 1 < lines.size(); ++cell)
        std::fill(map.begin() + lines[cell], map.begin() + lines[cell + 1], int(cell));
    return map;
}

// The lines {0, 3, 7} give the lengths 3 and 4, one fewer than there are lines.
std::vector<std::uint32_t> cell_lengths(const std::vector<int>& lines)
{
    std::vector<std::uint32_t> lengths;
    for (std::size_t cell = 0; cell + 1 < lines.size(); ++cell)
        lengths.push_back(std::uint32_t(lines[cell + 1] - lines[cell]));
    return lengths;
}

ToneFactors factors_of(const ConversionSettings& settings)
{
    return { settings.brightness, settings.contrast, settings.saturation };
}

// The tone tables for `img`, from its level counts (`levels`, or counted
// now) where the tone reads them.
ToneTables tone_of(
    const Picture& img, const ConversionSettings& settings, int threads, const LevelCounts* levels)
{
    // Empty counts will do here, and a pass over the whole picture is saved.
    if (!tone_reads_levels(settings))
        return make_tone_tables(LevelCounts {}, factors_of(settings));
    return make_tone_tables(levels ? *levels : count_levels(img, threads), factors_of(settings));
}

// Averaging premultiplied colours keeps the hidden colour of transparent pixels out of their
// neighbours' blocks; opaque_or_clear divides the alpha back out afterwards. Without alpha to
// keep, the pixels are laid over white before they are averaged.
AlphaAtEnd alpha_at_end(const ConversionSettings& settings)
{
    return settings.keep_alpha ? AlphaAtEnd::premultiply : AlphaAtEnd::lay_over_white;
}

// The blocks of a picture of w x h pixels at full scale, shrunk to `shrunk`.
ShrunkBlocks blocks_of_shrunk(
    const Picture& shrunk, int w, int h, const ConversionSettings& settings)
{
    const int sw = shrunk.width(), sh = shrunk.height();
    ShrunkBlocks result;
    BlockPicture& blocks = result.blocks;
    blocks.small = settings.keep_alpha ? opaque_or_clear(shrunk) : to_rgb(shrunk);
    // The maps are made at full size first even if another size is written, because the weights
    // are measured from them. Replacing the maps before block_lengths ran would weigh blocks by
    // output pixels instead of input pixels.
    blocks.column_of = nearest_map(sw, w);
    blocks.row_of = nearest_map(sh, h);
    result.column_weight = block_lengths(blocks.column_of, sw);
    result.row_weight = block_lengths(blocks.row_of, sh);
    const OutputSize size = settings.output_size;
    if (size.kind != OutputSize::Kind::full) {
        const int scale = output_scale(size);
        blocks.column_of = repeated_map(sw, scale);
        blocks.row_of = repeated_map(sh, scale);
    }
    return result;
}

} // namespace

// A remainder adds no block: 103 pixels at size 10 make 10 blocks, which then share the 103 pixels
// between them.
int blocks_along(int length, int pixel_size)
{
    return std::max(1, length / pixel_size);
}

bool tone_reads_levels(const ConversionSettings& settings)
{
    return settings.contrast != 1.0;
}

// `grid` must have been found on pictures of this one's size, since its lines index the pixels.
// The toned picture is collected whole for the sampling; aids.threads serves the level count
// alone, and the full size in `aids` is not read.
ShrunkBlocks cells_to_blocks(const Picture& img, const ConversionSettings& settings,
    const ConversionAids& aids, const LevelCounts* levels, const CellGrid& grid)
{
    check_settings(settings);
    const ToneTables tone = tone_of(img, settings, aids.threads, levels);
    // Alpha stays unmultiplied here, which is why opaque_or_clear is told false below; dividing by
    // alpha again would brighten half-covered cells.
    EffectChain chain(img, settings.effects, tone, AlphaAtEnd::keep);
    const Picture cells = sample_cells(collect(chain.output()), grid);

    ShrunkBlocks result;
    BlockPicture& blocks = result.blocks;
    blocks.small = settings.keep_alpha ? opaque_or_clear(cells, false) : to_rgb(cells);
    blocks.cell_width = grid.cell_width;
    blocks.cell_height = grid.cell_height;
    result.column_weight = cell_lengths(grid.columns);
    result.row_weight = cell_lengths(grid.rows);
    const OutputSize size = settings.output_size;
    if (size.kind == OutputSize::Kind::full) {
        blocks.column_of = cell_map(grid.columns);
        blocks.row_of = cell_map(grid.rows);
    } else {
        const int scale = output_scale(size);
        blocks.column_of = repeated_map(grid.cells_across(), scale);
        blocks.row_of = repeated_map(grid.cells_down(), scale);
    }
    return result;
}

int decode_reduction(const ConversionSettings& settings)
{
    int reduction = 1;
    // A grid's cells can be a few pixels wide: its pictures are read whole.
    if (settings.fast && settings.grid.kind == GridSettings::Kind::off) {
        // Doubling stops while a block still spans at least two decoded pixels. A pixel_size of 10
        // goes 1, 2, 4 and stops as 16 > 10; 16 reaches 8, the ceiling. Sizes below 4, negative
        // ones included, stay at 1.
        while (reduction < 8 && reduction * 4 <= settings.pixel_size)
            reduction *= 2;
    }
    return reduction;
}

Dimensions output_dimensions(int width, int height, const ConversionSettings& settings)
{
    // Tested first because the full size needs neither the grid nor a block size.
    if (settings.output_size.kind == OutputSize::Kind::full)
        return { width, height };
    if (settings.grid.kind != GridSettings::Kind::off)
        return {}; // known once the grid is found
    if (settings.pixel_size == 0)
        return {}; // blocks_along would divide by zero
    const int scale = output_scale(settings.output_size);
    // The sums match what the shrink writes: 100 x 60 at pixel_size 8 and scale 4 gives 12 * 4 by
    // 7 * 4, so 48 x 28.
    return { blocks_along(width, settings.pixel_size) * scale,
        blocks_along(height, settings.pixel_size) * scale };
}

ShrunkBlocks shrink_to_blocks(const Picture& img, const ConversionSettings& settings,
    const ConversionAids& aids, const LevelCounts* levels)
{
    check_settings(settings);
    if (settings.grid.kind != GridSettings::Kind::off) {
        // The grid is found on the picture as it came, before tone and effects.
        const std::optional<CellGrid> grid = find_grid(img, settings.grid);
        if (!grid)
            fail(ErrorKind::no_grid, "no regular grid of cells along either side");
        return cells_to_blocks(img, settings, aids, levels, *grid);
    }
    // The blocks follow the picture's full size; a picture decoded at a
    // reduced scale is shrunk from its own, smaller size.
    const int w = aids.full_width > 0 ? aids.full_width : img.width();
    // Counting from the decoded size would change the result: 4000 pixels at pixel_size 16 make
    // 250 blocks, but the same picture decoded 1000 wide would make 62.
    const int h = aids.full_height > 0 ? aids.full_height : img.height();
    const int sw = blocks_along(w, settings.pixel_size);
    const int sh = blocks_along(h, settings.pixel_size);
    const int threads = std::max(1, aids.threads);

    const ToneTables tone = tone_of(img, settings, threads, levels);
    if (settings.shrink == ConversionSettings::Shrink::detail) {
        // The top-hat looks a block's width around each pixel in both
        // directions, so it takes the picture whole, tone and effects done;
        // a chain that changes nothing leaves the picture as it is.
        EffectChain chain(img, settings.effects, tone, alpha_at_end(settings));
        // `source` refers to either the input or the collected copy, so both must outlive the
        // shrink; the empty Picture is never read.
        const Picture gathered = chain.passes_through() ? Picture() : collect(chain.output());
        const Picture& source = chain.passes_through() ? img : gathered;
        return blocks_of_shrunk(shrink_detail(source, sw, sh, threads), w, h, settings);
    }
    // The tone and effects run on each row as the shrink reads it, so no
    // full-size intermediate picture is made. Each band of output rows has a
    // chain of its own; the chains are made here, where a chain that cannot
    // be made throws before any thread starts.
    const int bands = std::min(threads, sh);
    std::vector<std::unique_ptr<EffectChain>> chains;
    for (int b = 0; b < bands; ++b)
        chains.push_back(
            std::make_unique<EffectChain>(img, settings.effects, tone, alpha_at_end(settings)));
    const TentShrink shrink(img.width(), img.height(), sw, sh);
    // The channel count comes from the chain, as its handling of alpha may change it from the
    // input's.
    Picture shrunk = new_picture(sw, sh, chains.front()->output().channels());
    run_in_parallel(bands, [&](int b) {
        // Neighbouring bands share their bounds, so each output row is written once and the
        // threads need no lock: 10 rows in 4 bands split at 0, 2, 5, 7 and 10.
        shrink.run(chains[std::size_t(b)]->output(), sh * b / bands, sh * (b + 1) / bands, shrunk);
    });
    return blocks_of_shrunk(shrunk, w, h, settings);
}

ShrunkBlocks shrink_rows_to_blocks(RowStream& rows, int full_width, int full_height,
    const ConversionSettings& settings, const LevelCounts* levels)
{
    check_settings(settings);
    // Rows that pass once cannot be read first for a grid or a mean level and then again for the
    // shrink. This is a caller's mistake rather than a bad setting, hence the internal kind; it
    // also guards the use of *levels below.
    if (settings.grid.kind != GridSettings::Kind::off || (tone_reads_levels(settings) && !levels))
        fail(ErrorKind::internal, "shrink_rows_to_blocks: a grid or the levels need the picture");
    const int sw = blocks_along(full_width, settings.pixel_size);
    const int sh = blocks_along(full_height, settings.pixel_size);
    const ToneTables tone = make_tone_tables(
        tone_reads_levels(settings) ? *levels : LevelCounts {}, factors_of(settings));
    EffectChain chain(rows, settings.effects, tone, alpha_at_end(settings));
    // The detail shrink needs its source whole, so on this path the toned rows are collected at
    // the stream's own size.
    if (settings.shrink == ConversionSettings::Shrink::detail)
        return blocks_of_shrunk(
            shrink_detail(collect(chain.output()), sw, sh), full_width, full_height, settings);
    Picture shrunk = new_picture(sw, sh, chain.output().channels());
    // The source size is that of the rows, which may be a reduced decode, while the block counts
    // come from the full size. One band covers all output rows, as a single stream feeds them.
    TentShrink(rows.width(), rows.height(), sw, sh).run(chain.output(), 0, sh, shrunk);
    return blocks_of_shrunk(shrunk, full_width, full_height, settings);
}

// Needs the weights to match `small` in width and height, as the shrinking functions leave them. A
// fixed palette is tried first and ignores the weights; check_settings has already refused it
// together with auto_colours.
void reduce_colours(ShrunkBlocks& shrunk, const ConversionSettings& settings)
{
    if (!settings.palette.empty()) {
        map_to_palette(shrunk.blocks.small, PaletteMatch(settings.palette, ColourMetric::oklab),
            settings.dither);
        return;
    }
    if (settings.auto_colours) {
        // color_reduce is passed along with the error bound, and the count that comes back is kept
        // in the result; the other two paths leave chosen_colours alone.
        shrunk.blocks.chosen_colours = quantize_to_error(shrunk.blocks.small, shrunk.column_weight,
            shrunk.row_weight, settings.color_reduce, settings.max_error, settings.dither,
            settings.locked_colours);
        return;
    }
    quantize(shrunk.blocks.small, shrunk.column_weight, shrunk.row_weight, settings.color_reduce,
        settings.dither, settings.locked_colours);
}

namespace {

// pixelate_blocks inside the library: throws Failure.
BlockPicture pixelated_blocks(
    const Picture& img, const ConversionSettings& settings, const ConversionAids& aids = {})
{
    ShrunkBlocks shrunk = shrink_to_blocks(img, settings, aids);
    reduce_colours(shrunk, settings);
    // The explicit move is needed because a member of a local is not moved on return by itself;
    // the weights are dropped here.
    return std::move(shrunk.blocks);
}

} // namespace

Result<BlockPicture> pixelate_blocks(
    const Picture& img, const ConversionSettings& settings, const ConversionAids& aids)
{
    return catching({}, [&] { return pixelated_blocks(img, settings, aids); });
}

Result<Picture> pixelate(const Picture& img, int pixel_size, int color_reduce, double brightness,
    double contrast, double saturation, const std::vector<std::string>& effects)
{
    return catching({}, [&] {
        // Built inside the lambda, so that a Failure thrown while reading the effect names becomes
        // an error in the Result too.
        const ConversionSettings settings = ConversionSettings::of(pixel_size, color_reduce,
            brightness, contrast, saturation, EffectSet::from_names(effects));
        return pixelated_blocks(img, settings).expand();
    });
}

Result<Picture> apply_effects(const Picture& img, const std::vector<std::string>& effects,
    double brightness, double contrast, double saturation)
{
    return catching({}, [&] {
        // The EffectSet and ToneFactors arguments select another overload, so this does not call
        // itself.
        return apply_effects(
            img, EffectSet::from_names(effects), ToneFactors { brightness, contrast, saturation });
    });
}

} // namespace dotart
