#pragma once

#include <cstdint>
#include <vector>

#include <dotart/dither.h>
#include <dotart/picture.h>

namespace dotart {

// A colour packed as 0xRRGGBB.
using PackedColour = std::uint32_t;

constexpr PackedColour pack_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return (PackedColour(r) << 16) | (PackedColour(g) << 8) | b;
}

struct WeightedColour {
    PackedColour colour;
    std::uint64_t weight;
};

// The distinct colours of an RGB picture, each weighted by the summed weight
// column_weight[x] * row_weight[y] of the pixels that hold it, in order of
// first occurrence.
std::vector<WeightedColour> count_colours(const Picture& rgb,
    const std::vector<std::uint32_t>& column_weight, const std::vector<std::uint32_t>& row_weight);

// An adaptive palette of at most `max_colours` entries. When there are no
// more distinct colours than that, they are the palette. Otherwise the
// colours are split by variance-driven median cut: the box with the largest
// weighted squared error is cut, along the axis and at the position that
// leave the smallest summed squared error in the two halves; each box gives
// its weighted mean.
std::vector<PackedColour> median_cut(std::vector<WeightedColour> colours, int max_colours);

// The index of the palette entry nearest to `colour` in RGB distance.
int nearest_entry(const std::vector<PackedColour>& palette, PackedColour colour);

// Reduces the RGB picture in place to at most `max_colours` colours: the
// distinct colours, weighted as for count_colours, go through median_cut, and
// every pixel takes the palette entry nearest to its colour. All pixels of
// one colour receive the same entry, so no pixel is dithered.
// With a `dither` other than none, each pixel instead takes the entry
// nearest to its colour plus the pattern's offset or the error carried to
// it, so pixels of one colour may differ.
void quantize(Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight, int max_colours, Dither dither = Dither::none);

} // namespace dotart
