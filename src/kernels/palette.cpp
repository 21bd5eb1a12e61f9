#include "kernels/palette.h"

#include "kernels/palette_dither.h"

namespace dotart {

namespace {

// Gives every pixel its palette colour. Without dithering the pixels hold
// the numbers of `colours` and each distinct colour looks up its entry once;
// with it they are looked up one by one from `original`.
void apply_palette(Picture& small, const Picture& original,
    const std::vector<WeightedColour>& colours, const PaletteMatch& match, Dither dither)
{
    if (dither == Dither::ordered)
        return dither_ordered(small, original, match);
    if (dither == Dither::floyd_steinberg)
        return dither_floyd_steinberg(small, original, match);
    std::vector<PackedColour> mapped(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        mapped[i] = match.nearest(colours[i].colour);
    const int n = small.channels();
    std::uint8_t* p = small.data();
    for (std::size_t i = 0; i < small.size_bytes(); i += std::size_t(n)) {
        if (n == 4 && p[i + 3] == 0)
            continue;
        const PackedColour colour
            = mapped[(std::uint32_t(p[i]) << 16) | (p[i + 1] << 8) | p[i + 2]];
        p[i] = std::uint8_t(colour >> 16), p[i + 1] = std::uint8_t(colour >> 8),
        p[i + 2] = std::uint8_t(colour);
    }
}

} // namespace

void quantize(Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight, int max_colours, Dither dither)
{
    // Dithering needs the colours themselves, which numbering replaces.
    const Picture original = dither == Dither::none ? Picture() : rgb;
    const std::vector<WeightedColour> colours = number_colours(rgb, column_weight, row_weight);
    if (colours.empty()) // every pixel transparent
        return;
    const PaletteMatch match(median_cut(colours, max_colours), ColourMetric::rgb);
    apply_palette(rgb, original, colours, match, dither);
}

void map_to_palette(Picture& small, const PaletteMatch& match, Dither dither)
{
    const Picture original = dither == Dither::none ? Picture() : small;
    // Weights do not matter here, only which colours there are.
    const std::vector<std::uint32_t> ones(std::size_t(std::max(small.width(), small.height())), 1);
    const std::vector<WeightedColour> colours = number_colours(small, ones, ones);
    apply_palette(small, original, colours, match, dither);
}

} // namespace dotart
