#pragma once

#include <dotart/dither.h>
#include <dotart/picture.h>

#include "kernels/nearest_colour.h"

namespace dotart {

// Every pixel of `small` takes an entry of `match` for its colour in
// `original` (the same picture before the palette step), as `dither` (not
// none) asks: in OKLab, an ordered pattern shifting lightness, or the error
// carried on. Transparent pixels of an RGBA picture are left alone and carry
// no error. The result depends on nothing but the pixels and the palette.
void dither(Picture& small, const Picture& original, const PaletteMatch& match, Dither dither);

} // namespace dotart
