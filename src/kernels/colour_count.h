#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <dotart/picture.h>

namespace dotart {

// A colour packed as 0xRRGGBB.
using PackedColour = std::uint32_t;

constexpr PackedColour pack_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return (PackedColour(r) << 16) | (PackedColour(g) << 8) | b;
}

// Level of `colour` on `axis` (0 red, 1 green, 2 blue).
constexpr int channel(PackedColour colour, int axis)
{
    return int(colour >> (16 - 8 * axis)) & 0xFF;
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

// The colours of a picture, as count_colours gives them, and for each pixel
// (row by row) the number of its colour in that list: kNoColour for a
// transparent pixel of an RGBA picture.
inline constexpr std::uint32_t kNoColour = 0xFFFFFFFFu;
struct NumberedColours {
    std::vector<WeightedColour> colours;
    std::vector<std::uint32_t> number;
};
NumberedColours number_colours(const Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight);

// A point of colour space with a weight: what the palette search works on.
struct WeightedPoint {
    std::array<double, 3> at; // red, green, blue levels, 0 to 255
    double weight;
};

// The colours as points for a search of `max_colours` centres, few enough
// that the search costs about the same on any photograph. Up to
// kExactPoints colours are their own points. More are gathered into the
// cells of a grid over the span the colours take on each axis, each cell
// one point at the exact weighted mean of its colours with their summed
// weight, numbered in order of first occurrence. The grid has 32 cells a
// side, or 64 for more than 16 colours, whose centres lie closer together.
constexpr std::size_t kExactPoints = 4096;
struct ColourPoints {
    std::vector<WeightedPoint> points;
    // When the colours were gathered into cells: the point of each colour.
    // Empty when each colour is its own point.
    std::vector<std::uint32_t> point_of_colour;
};
ColourPoints colour_points(const std::vector<WeightedColour>& colours, int max_colours);

} // namespace dotart
