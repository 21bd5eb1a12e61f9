#include "kernels/palette.h"

#include <optional>
#include <unordered_map>

#include "kernels/palette_dither.h"

namespace dotart {

namespace {

// Gives every pixel its palette colour. Without dithering each distinct
// colour looks up its entry once, and each pixel takes its colour's; with
// it the pixels are looked up one by one.
void apply_palette(
    Picture& small, const NumberedColours& numbered, const PaletteMatch& match, Dither dither)
{
    if (dither != Dither::none) {
        const Picture original = small;
        return dotart::dither(small, original, match, dither);
    }
    const std::vector<PackedColour> mapped = match.nearest(numbered.colours);
    const std::size_t n = std::size_t(small.channels());
    std::uint8_t* p = small.data();
    for (const std::uint32_t number : numbered.number) {
        if (number != kNoColour) {
            const PackedColour colour = mapped[number];
            p[0] = std::uint8_t(colour >> 16), p[1] = std::uint8_t(colour >> 8),
            p[2] = std::uint8_t(colour);
        }
        p += n;
    }
}

} // namespace

void quantize(Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight, int max_colours, Dither dither)
{
    const NumberedColours numbered = number_colours(rgb, column_weight, row_weight);
    if (numbered.colours.empty()) // every pixel transparent
        return;
    const PaletteMatch match(median_cut(numbered.colours, max_colours), ColourMetric::rgb);
    apply_palette(rgb, numbered, match, dither);
}

void map_to_palette(Picture& small, const PaletteMatch& match, Dither dither)
{
    // Weights do not matter here, only which colours there are.
    const std::vector<std::uint32_t> ones(std::size_t(std::max(small.width(), small.height())), 1);
    apply_palette(small, number_colours(small, ones, ones), match, dither);
}

std::optional<PaletteMatch> palette_of_all(
    std::vector<std::vector<WeightedColour>> colours, int color_reduce)
{
    std::vector<WeightedColour> all;
    std::unordered_map<PackedColour, std::size_t> index;
    for (std::vector<WeightedColour>& picture : colours) {
        for (const WeightedColour& c : picture) {
            const auto [it, added] = index.emplace(c.colour, all.size());
            if (added)
                all.push_back({ c.colour, 0 });
            all[it->second].weight += c.weight;
        }
        picture = {};
    }
    if (all.empty())
        return std::nullopt;
    return PaletteMatch(median_cut(std::move(all), color_reduce), ColourMetric::rgb);
}

} // namespace dotart
