#pragma once

#include <string>
#include <vector>

#include "conversion/picture.h"

namespace dotart {

// A pixel-art picture held as its blocks: `small` has one RGB pixel per
// block, and output pixel (x, y) shows small pixel (column_of[x], row_of[y]).
struct BlockPicture {
    Picture small;
    std::vector<int> column_of;
    std::vector<int> row_of;

    int width() const { return int(column_of.size()); }
    int height() const { return int(row_of.size()); }
    // The full-size three-channel picture.
    Picture expand() const;
};

// What a caller can hand a conversion to make it cheaper; the result is the
// same either way.
struct ConversionAids {
    // The level counts of the picture, when they were counted already
    // (while decoding, say).
    const LevelCounts* levels = nullptr;
    // Threads the conversion may keep busy at once.
    int threads = 1;
};

// The conversion of one picture into pixel art, as blocks: tone and effects,
// a tent-filter shrink to max(1, w / pixel_size) x max(1, h / pixel_size),
// and an adaptive palette of at most `color_reduce` colours in which every
// block counts with its area in the full-size picture. Alpha is laid over
// white before the shrink. Throws std::runtime_error for a pixel_size of 0,
// a color_reduce outside 1..256, and whatever apply_effects throws; a
// negative pixel_size gives a single block.
BlockPicture pixelate_blocks(const Picture& img, int pixel_size, int color_reduce,
    double brightness, double contrast, double saturation, const std::vector<std::string>& effects,
    const ConversionAids& aids = {});

// The same, enlarged back to the input's width and height with hard-edged
// blocks: always three-channel RGB.
Picture pixelate(const Picture& img, int pixel_size = 16, int color_reduce = 16,
    double brightness = 1.0, double contrast = 1.0, double saturation = 1.0,
    const std::vector<std::string>& effects = {});

} // namespace dotart
