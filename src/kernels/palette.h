#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <dotart/dither.h>
#include <dotart/picture.h>

#include "kernels/colour_count.h"
#include "kernels/median_cut.h"
#include "kernels/nearest_colour.h"

namespace dotart {

// Reduces the RGB picture in place to at most `max_colours` colours: the
// distinct colours, weighted as for count_colours, go through median_cut, and
// every pixel takes the palette entry nearest to its colour; the colours of
// the worst-served 0.1 % of the weight, judged in OKLab, the entry nearest
// in OKLab when that serves them clearly better. All pixels of one colour
// receive the same entry, so no pixel is dithered. An RGBA
// picture (alpha only 0 or 255) has its opaque pixels reduced; the
// transparent ones are neither counted nor changed.
// With a `dither` other than none, each pixel instead takes the entry
// nearest to its colour plus the pattern's offset or the error carried to
// it, so pixels of one colour may differ. `locked` colours are in the
// palette exactly (median_cut's form with locked colours).
void quantize(Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight, int max_colours, Dither dither = Dither::none,
    const std::vector<PackedColour>& locked = {});

// An automatic colour count: quantize with the fewest colours, from the
// locked ones' count (at least 1) to `max_colours`, that keep the mean
// OKLab distance from a block to its colour (each block weighted by its
// area; in hundredths of OKLab's unit, before any dithering) under
// `max_error`, found by bisection; `max_colours` when none does. Returns
// the palette's size (0 when every pixel is transparent).
int quantize_to_error(Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight, int max_colours, double max_error,
    Dither dither = Dither::none, const std::vector<PackedColour>& locked = {});

// Every pixel of an RGB picture takes its nearest entry of `match`, or with
// a `dither` the entry nearest to its colour plus the pattern's offset or
// the error carried to it. In an RGBA picture (alpha only 0 or 255) the
// transparent pixels are left as they are and carry no error.
void map_to_palette(Picture& small, const PaletteMatch& match, Dither dither = Dither::none);

// One palette of many pictures' colours (count_colours of each), merged in
// the pictures' order so that it does not depend on which finished first;
// nothing without colours. The pictures' lists are emptied. `locked` as for
// quantize.
std::optional<PaletteMatch> palette_of_all(std::vector<std::vector<WeightedColour>> colours,
    int color_reduce, const std::vector<PackedColour>& locked = {});

} // namespace dotart
