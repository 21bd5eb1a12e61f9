#pragma once

#include <vector>

#include "kernels/palette.h"

namespace dotart::bench {

// The textbook median cut, kept as the yardstick for palette quality: split
// the box holding the most pixels at the weighted median of its longest side,
// give each box its mean colour, and map every colour to its own box's entry.
// Returns, for each input colour, its palette colour.
std::vector<PackedColour> textbook_median_cut(std::vector<WeightedColour> colours, int max_colours);

} // namespace dotart::bench
