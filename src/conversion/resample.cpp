/*
 * Shrinks pictures with a tent filter in integer arithmetic and maps full-size positions back to
 * the small picture. The shrink first turns each axis into a table of fixed-point weights, then
 * reads the source once from top to bottom, filtering each row sideways and adding it to the
 * output rows it feeds. Only one filtered row and the output-sized sums are held. The enlarging
 * map is separate and picks one source index per position.
 */
#include "conversion/resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dotart {

// Shrinks or keeps the size, never enlarges; an input size of 0 throws for every output size. With
// equal sizes each output has a single tap of full weight, so pixels pass unchanged.
TentWeights tent_weights(int in, int out)
{
    if (out < 1 || out > in)
        throw std::invalid_argument("tent_weights: output size must lie in 1..input size");
    // The taps of all outputs lie end to end in weights: tap k of output i is weights[offset[i] +
    // k] and applies to source pixel first[i] + k.
    TentWeights result;
    result.first.resize(out);
    result.count.resize(out);
    result.offset.resize(out);
    const double scale = double(in) / out;
    const int one = 1 << TentWeights::kWeightBits;
    std::vector<double> real;
    for (int i = 0; i < out; ++i) {
        // Source pixel x covers [x, x + 1); the tent is centred on the output
        // pixel's centre and spans one output pixel either side.
        const double centre = (i + 0.5) * scale;
        // At the borders the tent is cut off, and dividing by the sum of the remaining taps makes
        // up for the loss.
        const int lo = std::max(0, int(std::floor(centre - scale)));
        const int hi = std::min(in, int(std::ceil(centre + scale)));
        real.clear();
        double sum = 0;
        for (int x = lo; x < hi; ++x) {
            const double w = std::max(0.0, 1.0 - std::abs((x + 0.5 - centre) / scale));
            real.push_back(w);
            sum += w;
        }
        // Trim taps of zero weight at either end.
        int begin = 0, end = int(real.size());
        while (begin < end && real[begin] == 0)
            ++begin;
        while (end > begin && real[end - 1] == 0)
            --end;
        result.first[i] = lo + begin;
        result.count[i] = end - begin;
        result.offset[i] = int(result.weights.size());
        // Quantise so the weights sum to exactly one; the rounding residue
        // goes to the heaviest tap, where it matters least.
        int total = 0, heaviest = 0;
        for (int k = begin; k < end; ++k) {
            const auto q = std::int32_t(std::lround(real[k] / sum * one));
            if (real[k] > real[begin + heaviest])
                heaviest = k - begin;
            result.weights.push_back(q);
            total += q;
        }
        // For 4 to 2 with 14 weight bits, output 0 has taps 0.75, 0.75 and 0.25, which round to
        // 7022, 7022 and 2341. They total 16385, so the first becomes 7021.
        result.weights[result.offset[i] + heaviest] += one - total;
    }
    return result;
}

Picture shrink_tent(const Picture& img, int width, int height)
{
    const int ch = img.channels();
    const TentWeights columns = tent_weights(img.width(), width);
    const TentWeights rows = tent_weights(img.height(), height);

    // For each source row, the output rows it feeds and with which weight.
    std::vector<std::vector<std::pair<int, std::int32_t>>> feeds(img.height());
    // Turning the table round lets each source row be filtered once, though several output rows
    // use it.
    for (int j = 0; j < height; ++j) {
        for (int k = 0; k < rows.count[j]; ++k)
            feeds[rows.first[j] + k].emplace_back(j, rows.weights[rows.offset[j] + k]);
    }

    // The horizontal pass keeps 8 fractional bits, so a vertical sum stays
    // below 255 * 2^8 * 2^14 < 2^31.
    constexpr int kKeep = 8;
    constexpr int kDrop = TentWeights::kWeightBits - kKeep;
    const std::size_t out_stride = std::size_t(width) * ch;
    std::vector<std::int32_t> line(out_stride);
    std::vector<std::int32_t> sums(out_stride * height, 0);
    for (int y = 0; y < img.height(); ++y) {
        if (feeds[y].empty())
            continue;
        const std::uint8_t* in = img.row(y);
        for (int i = 0; i < width; ++i) {
            const std::int32_t* w = columns.weights.data() + columns.offset[i];
            const std::uint8_t* p = in + std::size_t(columns.first[i]) * ch;
            for (int c = 0; c < ch; ++c) {
                std::int32_t sum = 0;
                for (int k = 0; k < columns.count[i]; ++k)
                    sum += w[k] * p[k * ch + c];
                // Adding half the divisor before the shift rounds to nearest; level 255 becomes at
                // most 65280.
                line[std::size_t(i) * ch + c] = (sum + (1 << (kDrop - 1))) >> kDrop;
            }
        }
        for (const auto& [j, weight] : feeds[y]) {
            std::int32_t* acc = sums.data() + out_stride * j;
            for (std::size_t i = 0; i < out_stride; ++i)
                acc[i] += weight * line[i];
        }
    }

    Picture result(width, height, ch);
    constexpr int kShift = TentWeights::kWeightBits + kKeep;
    for (int j = 0; j < height; ++j) {
        const std::int32_t* acc = sums.data() + out_stride * j;
        std::uint8_t* out = result.row(j);
        for (std::size_t i = 0; i < out_stride; ++i)
            out[i] = std::uint8_t(std::clamp((acc[i] + (1 << (kShift - 1))) >> kShift, 0, 255));
    }
    return result;
}

std::vector<int> nearest_map(int small, int out)
{
    std::vector<int> map(out);
    // Takes the block under the centre of position i, in whole numbers; 64 bits keep the product
    // from overflowing. Indices never fall and stay below small: 3 blocks over 10 positions get 3,
    // 4 and 3.
    for (int i = 0; i < out; ++i)
        map[i] = int((2 * std::int64_t(i) + 1) * small / (2 * std::int64_t(out)));
    return map;
}

} // namespace dotart
