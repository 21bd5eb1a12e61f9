#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/colour.h"
#include "kernels/colour_count.h"

namespace dotart {

using Centre = std::array<double, 3>;

// The centres, and for each point the centre it belongs to: what the
// refinement works on.
struct Clustering {
    std::vector<std::uint32_t> owner;
    std::vector<Centre> centres;
    // The first `fixed` centres are the artist's locked colours: they serve
    // points but never move, and no step takes one away.
    std::size_t fixed = 0;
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
// Rounds judged in OKLab last, around locked colours (polish_in_oklab).
constexpr int kOklabRounds = 24;
// Colours times centres beyond this are judged in OKLab as the gathered
// points, so a round costs about the same on any photograph.
constexpr std::size_t kOklabWork = std::size_t(1) << 23;

// The share of the weight whose error is the tail: the worst-served 0.1 %
// of a picture, the one red thing in a green picture that lost its colour.
constexpr double kTailShare = 0.001;

// The level that all but `share` of the weight stays within, to a 4096th of
// the largest value; values[i] carries weight[i].
double level_within(
    const std::vector<float>& values, const std::vector<double>& weight, double share);

// The squared OKLab distance from each colour (`lab`) to the centre it
// belongs to (`centre_lab`, by `owner`).
std::vector<float> squared_lab_errors(
    const LabColumns& lab, const LabColumns& centre_lab, const std::vector<std::uint32_t>& owner);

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
// The first `fixed` centres stay where they are.
void polish(const std::vector<WeightedColour>& colours, std::vector<std::uint32_t> owner,
    std::vector<Centre>& centres, int rounds, std::size_t fixed = 0);

// Lloyd's rounds judged in OKLab, for palettes around locked colours,
// which blocks then match in OKLab: each colour goes to the centre nearest
// to it there, and each centre but the first `fixed` moves to the weighted
// mean of its colours (in RGB, where the centre lives; close to the OKLab
// mean over a cluster this small); in the last third of the rounds each
// colour weighs 1 / its distance, which lowers the summed distance rather
// than the squared one. Keeps the centres of the least summed distance
// found, their first position included.
void polish_in_oklab(const std::vector<WeightedColour>& colours, std::vector<Centre>& centres,
    std::size_t fixed, int rounds);

} // namespace dotart
