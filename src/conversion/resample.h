#pragma once

#include <cstdint>
#include <vector>

#include "conversion/picture.h"

namespace dotart {

// Fixed-point weights of a one-dimensional tent-filter reduction from `in`
// samples to `out` samples: output i reads source samples first[i] ..
// first[i] + count[i] - 1 with the weights stored from offset[i] on, and
// every output's weights sum to exactly 1 << kWeightBits.
struct TentWeights {
    static constexpr int kWeightBits = 14;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;
    std::vector<std::int32_t> weights;
};

// The tent's reach widens with the reduction factor in / out, so every
// source sample contributes to the outputs around its position. With
// in == out the weights are the identity. Requires 1 <= out <= in.
TentWeights tent_weights(int in, int out);

// Shrinks `img` to width x height (each no larger than the source) with a
// separable tent filter, streaming one source row at a time.
Picture shrink_tent(const Picture& img, int width, int height);

// For each of `out` output samples, the small sample it shows when `small`
// samples are enlarged without interpolation: floor((i + 0.5) * small / out).
std::vector<int> nearest_map(int small, int out);

} // namespace dotart
