#pragma once

#include <cstdint>
#include <vector>

#include <dotart/conversion_settings.h>
#include <dotart/picture.h>

namespace dotart {

struct LevelCounts;

// A picture shrunk to its blocks, before the palette step: the two halves of
// pixelate_blocks, apart so that a batch can choose one palette for many
// pictures in between.
struct ShrunkBlocks {
    // `small` is RGB, or RGBA with alpha 0 or 255 when alpha is kept; the maps
    // are laid out at the output size.
    BlockPicture blocks;
    // Each block's width and height in the input picture, whatever size is
    // written: a block counts with its area there.
    std::vector<std::uint32_t> column_weight;
    std::vector<std::uint32_t> row_weight;
};

// The blocks along a side of `length` pixels at `pixel_size`, which decide
// the output: whole-number division, at least one. A negative size leaves a
// quotient below one, so the picture becomes one block, as with a size
// larger than the picture. `pixel_size` must not be 0 (pixel_size_converts).
int blocks_along(int length, int pixel_size);

// Whether the tone reads the picture's level counts: only the contrast
// does, for the mean level it turns about; at 1.0 it leaves every level
// where brightness put it, whatever the mean, so nothing need be counted.
bool tone_reads_levels(const ConversionSettings& settings);

// Tone, effects and the shrink. `levels`, when given, are the picture's
// level counts, counted already (while decoding, say); they are counted
// here when the tone reads them and none are given. Throws Failure for
// the errors pixelate_blocks gives.
ShrunkBlocks shrink_to_blocks(const Picture& img, const ConversionSettings& settings,
    const ConversionAids& aids = {}, const LevelCounts* levels = nullptr);

class RowStream;

// Tone, effects and the shrink on rows that come one at a time, as a
// decoder makes them: the road that never holds the full-size picture.
// `full_width` x `full_height` is the picture's size at full scale. No
// grid; where the tone reads the levels, `levels` must be the rows' own,
// counted before (on a first decode, say). Throws Failure for the errors
// pixelate_blocks gives, and whatever the rows throw.
ShrunkBlocks shrink_rows_to_blocks(RowStream& rows, int full_width, int full_height,
    const ConversionSettings& settings, const LevelCounts* levels = nullptr);

struct CellGrid;

// The blocks of a picture that looks like enlarged pixel art: one per cell
// of `grid`, with the colour of the cell's middle after tone and effects.
ShrunkBlocks cells_to_blocks(const Picture& img, const ConversionSettings& settings,
    const ConversionAids& aids, const LevelCounts* levels, const CellGrid& grid);

// The palette step as `settings` asks for it: the fixed palette, or an
// adaptive one of the blocks' own colours.
void reduce_colours(ShrunkBlocks& shrunk, const ConversionSettings& settings);

} // namespace dotart
