#pragma once

#include <array>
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
// first occurrence. In an RGBA picture only pixels with alpha above 0 count.
std::vector<WeightedColour> count_colours(const Picture& rgb,
    const std::vector<std::uint32_t>& column_weight, const std::vector<std::uint32_t>& row_weight);

// An adaptive palette of at most `max_colours` entries. When there are no
// more distinct colours than that, they are the palette. Otherwise the
// colours are split by variance-driven median cut: the box whose best cut
// lowers the weighted squared error most is cut, along the axis and at the
// position that leave the smallest summed squared error in the two halves.
// The boxes' weighted means are then refined on the same weighted colours:
// each moves to the mean of the colours nearest to it until that stops
// paying, and a centre that guards little is moved into the cluster with
// the largest error when that lowers the error.
std::vector<PackedColour> median_cut(std::vector<WeightedColour> colours, int max_colours);

// The index of the palette entry nearest to `colour` in RGB distance.
int nearest_entry(const std::vector<PackedColour>& palette, PackedColour colour);

// How "nearest" is measured when a colour looks for its palette entry.
enum class ColourMetric {
    rgb, // squared distance of the 8-bit levels: the adaptive palette's own measure
    oklab, // squared distance in OKLab, where equal steps look about equally large
};

// A palette ready to be looked up. Ties go to the earlier entry.
class PaletteMatch {
public:
    // Throws std::invalid_argument for an empty palette.
    PaletteMatch(std::vector<PackedColour> palette, ColourMetric metric);

    const std::vector<PackedColour>& palette() const { return palette_; }
    PackedColour nearest(PackedColour colour) const;

private:
    std::vector<PackedColour> palette_;
    ColourMetric metric_;
    std::vector<std::array<float, 3>> lab_; // the entries in OKLab, for that metric
};

// Reduces the RGB picture in place to at most `max_colours` colours: the
// distinct colours, weighted as for count_colours, go through median_cut, and
// every pixel takes the palette entry nearest to its colour. All pixels of
// one colour receive the same entry, so no pixel is dithered. An RGBA
// picture (alpha only 0 or 255) has its opaque pixels reduced; the
// transparent ones are neither counted nor changed.
// With a `dither` other than none, each pixel instead takes the entry
// nearest to its colour plus the pattern's offset or the error carried to
// it, so pixels of one colour may differ.
void quantize(Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight, int max_colours, Dither dither = Dither::none);

// Every pixel of an RGB picture takes its nearest entry of `match`, or with
// a `dither` the entry nearest to its colour plus the pattern's offset or
// the error carried to it. In an RGBA picture (alpha only 0 or 255) the
// transparent pixels are left as they are and carry no error.
void map_to_palette(Picture& small, const PaletteMatch& match, Dither dither = Dither::none);

} // namespace dotart
