#pragma once

#include <cstdint>
#include <vector>

#include <dotart/picture.h>

#include "kernels/row_stages.h"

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

// A separable tent-filter reduction of a width x height picture to
// out_width x out_height (each no larger than the source), made ready once
// and then run over whole pictures or over bands of output rows.
class TentShrink {
public:
    TentShrink(int width, int height, int out_width, int out_height);

    int out_width() const { return int(columns_.first.size()); }
    int out_height() const { return int(rows_.first.size()); }

    // Writes output rows first .. end - 1 into `result` (out_width x
    // out_height, as many channels as `source`), reading the source rows
    // they need from `source`, from the first that row `first` reads on. Bands of
    // one result may run on separate threads, each with a source of its own.
    void run(RowStream& source, int first, int end, Picture& result) const;

private:
    int width_;
    TentWeights columns_;
    TentWeights rows_;
};

// Shrinks a picture to out_width x out_height with the tent filter.
Picture shrink_tent(const Picture& img, int out_width, int out_height);

// For each of `out` output samples, the small sample it shows when `small`
// samples are enlarged without interpolation: floor((i + 0.5) * small / out).
std::vector<int> nearest_map(int small, int out);

// Each of `small` samples repeated `times` times: 0, 0, 1, 1, 2, 2 ...
std::vector<int> repeated_map(int small, int times);

// How many output samples show each of the `small` samples of a nearest map:
// the block widths (or heights) in output pixels.
std::vector<std::uint32_t> block_lengths(const std::vector<int>& map, int small);

} // namespace dotart
