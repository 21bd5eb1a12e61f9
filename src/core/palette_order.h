#pragma once

#include <cstdint>
#include <vector>

#include <dotart/conversion_settings.h>

namespace dotart {

// A colour a written palette lists (0xRRGGBB, or 0xAARRGGBB where alpha
// matters), with how many blocks show it and where it first appears.
struct ListedColour {
    std::uint32_t colour;
    std::uint64_t uses;
    std::size_t first; // position of first appearance
};

// The hue ramp of each colour (0xRRGGBB), for PaletteOrder::ramps: greys
// first as ramp 0, then ramps around the hue circle. See the .cpp for the rule.
std::vector<int> hue_ramps(const std::vector<std::uint32_t>& colours);

// `colours` in `order`: frequency, most used first (equal counts by
// colour); none, by first appearance; ramps, ramp after ramp (hue_ramps),
// each dark to light by OKLab lightness. `own` is not an order of its own
// and is taken as `fallback`, the writer's order of before.
void order_palette(std::vector<ListedColour>& colours, PaletteOrder order, PaletteOrder fallback);

} // namespace dotart
