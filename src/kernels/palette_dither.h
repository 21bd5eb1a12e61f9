#pragma once

#include <dotart/picture.h>

#include "kernels/nearest_colour.h"

namespace dotart {

// Every pixel of `small` takes the entry of `match` nearest to its colour in
// `original` (the same picture before the palette step) plus the offset of a
// 4 x 4 Bayer pattern, spread over about the palette's spacing. Transparent
// pixels of an RGBA picture are left alone.
void dither_ordered(Picture& small, const Picture& original, const PaletteMatch& match);

// Floyd-Steinberg error diffusion from `original` into `small`, left to right
// on every row: 7/16 of each pixel's error to the right, 3/16, 5/16 and 1/16
// to the row below. Transparent pixels carry no error.
void dither_floyd_steinberg(Picture& small, const Picture& original, const PaletteMatch& match);

} // namespace dotart
