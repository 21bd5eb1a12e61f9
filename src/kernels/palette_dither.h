#pragma once

#include <dotart/dither.h>
#include <dotart/picture.h>

#include <cstdint>
#include <vector>

#include "kernels/colour_count.h"

namespace dotart {

// Every pixel of `small` takes an entry of `palette` for its colour in
// `original` (the same picture before the palette step), as `dither` (not
// none) asks: in OKLab, an ordered pattern shifting lightness, or the error
// carried on, only among entries of about the hue of the one it takes
// undithered: undithered[i] for pixel i, row by row. Transparent pixels of
// an RGBA picture are left alone and carry no error. The result depends on
// nothing but the pixels and the palette.
void dither(Picture& small, const Picture& original, const std::vector<PackedColour>& palette,
    const std::vector<std::uint32_t>& undithered, Dither dither);

} // namespace dotart
