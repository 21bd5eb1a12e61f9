#pragma once

#include <vector>

#include "kernels/colour_count.h"

namespace dotart {

// An adaptive palette of at most `max_colours` entries. When there are no
// more distinct colours than that, they are the palette. Otherwise the
// colours become weighted points (colour_points, a bounded number) and are
// split by variance-driven median cut: the box whose best cut lowers the
// weighted squared error most is cut, along the axis and at the position
// that leave the smallest summed squared error in the two halves. The
// boxes' weighted means are then refined on the same points (refine). The
// work is bounded by the number of points and rounds, not by the picture.
// Throws Failure (bad_settings) when `max_colours` is below 1.
std::vector<PackedColour> median_cut(const std::vector<WeightedColour>& colours, int max_colours);

// The same around `locked` colours (0xRRGGBB, distinct, at most
// `max_colours`): they come first, exactly, and the other entries are
// chosen to serve what they leave: the boxes a locked colour makes
// cheapest to lose are dropped before the refinement, which never moves a
// locked colour, and no entry is a locked colour a second time. With no
// locked colours this is median_cut above.
std::vector<PackedColour> median_cut(const std::vector<WeightedColour>& colours, int max_colours,
    const std::vector<PackedColour>& locked);

} // namespace dotart
