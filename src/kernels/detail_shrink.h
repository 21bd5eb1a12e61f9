#pragma once

#include <cstdint>
#include <vector>

#include <dotart/picture.h>

namespace dotart {

// How much darker each pixel is than its surroundings: the black top-hat
// (closing minus the picture) of its lightness, with a flat square of
// (2 * radius_x + 1) x (2 * radius_y + 1) pixels. Dark features narrower than
// the square (a line, an eye, an outline) stand out; flat areas, monotone
// gradients and dark regions wider than the square give 0. Lightness is the
// Rec. 601 luma of the colour laid over white, so a premultiplied pixel that
// is transparent counts as light. A plane of width x height levels, row by row.
std::vector<std::uint8_t> dark_top_hat(const Picture& img, int radius_x, int radius_y);

// The weight a pixel's vote takes in the detail shrink for a top-hat of
// `level` (0 to 255): 1 where it is 0, rising with the square of how much
// darker the pixel is than its surroundings.
float detail_weight(int level);

// Shrinks `img` (any channels; alpha, if any, premultiplied) to out_width x
// out_height, each no larger than the source, with the tent shrink's taps,
// each pixel's vote weighted by detail_weight of its top-hat, with a square
// about a block wide: a thin dark line or a small dark detail takes its
// block instead of fading into it. The result is the weighted sum over the
// sum of the weights, rounded half up, so a flat block comes out as the
// tent shrink gives it. Rows of the output are made on up to `threads`
// threads.
Picture shrink_detail(const Picture& img, int out_width, int out_height, int threads = 1);

} // namespace dotart
