#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kernels/colour_count.h"

namespace dotart {

using Centre = std::array<double, 3>;

// The centres, and for each point the centre it belongs to: what the
// refinement works on.
struct Clustering {
    std::vector<std::uint32_t> owner;
    std::vector<Centre> centres;
};

// How many rounds over the points the refinement may spend: fixed counts,
// never a time, so the palette does not depend on the machine's speed.
// kRefineRounds for the squared error, then up to kTailMoves moves of
// kTailRounds rounds for the worst-served colours.
constexpr int kRefineRounds = 24;
constexpr int kTailMoves = 3;
constexpr int kTailRounds = 6;
// Rounds over the exact colours after the search on gathered points.
constexpr int kPolishRounds = 2;

// Improves a clustering of `points` whose owners are set and whose centres
// are the means of their points: moves each centre to the weighted mean of
// the points nearest to it while that pays, moves centres that guard little
// into the clusters with the largest error while that lowers the error,
// and last gives the worst-served colours (in OKLab) a centre of their own
// where that costs little squared error.
void refine(const std::vector<WeightedPoint>& points, Clustering& c);

// Where the points stood for many colours (gathered into cells), the
// centres found on them are a little off the colours' own best. Runs
// `rounds` rounds of moving each centre to the mean of the colours nearest
// to it, from `owner` (each colour's centre, by its cell) on.
void polish(const std::vector<WeightedColour>& colours, std::vector<std::uint32_t> owner,
    std::vector<Centre>& centres, int rounds);

} // namespace dotart
