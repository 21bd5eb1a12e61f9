#include "kernels/resample.h"
#include "core/failure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/new_picture.h"
#include "kernels/tent_rows.h"

namespace dotart {

TentWeights tent_weights(int in, int out)
{
    if (out < 1 || out > in)
        fail(ErrorKind::internal, "tent_weights: output size must lie in 1..input size");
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
        result.weights[result.offset[i] + heaviest] += one - total;
    }
    return result;
}

namespace {

// One vertically summed row through the horizontal tent. `in` holds levels
// with 8 fractional bits (at most 255 * 2^8), so a sum stays below 2^31.
template <int Channels>
void filter_row(
    const TentWeights& columns, const std::int32_t* in, int out_width, std::uint8_t* out)
{
    constexpr int kShift = TentWeights::kWeightBits + 8;
    for (int i = 0; i < out_width; ++i) {
        const std::int32_t* w = columns.weights.data() + columns.offset[i];
        const std::int32_t* p = in + std::size_t(columns.first[i]) * Channels;
        std::int32_t sum[Channels] = {};
        for (int k = 0; k < columns.count[i]; ++k, p += Channels) {
            for (int c = 0; c < Channels; ++c)
                sum[c] += w[k] * p[c];
        }
        for (int c = 0; c < Channels; ++c)
            out[std::size_t(i) * Channels + c]
                = std::uint8_t(std::clamp((sum[c] + (1 << (kShift - 1))) >> kShift, 0, 255));
    }
}

} // namespace

TentShrink::TentShrink(int width, int height, int out_width, int out_height)
    : width_(width)
    , columns_(tent_weights(width, out_width))
    , rows_(tent_weights(height, out_height))
{
}

void TentShrink::run(RowStream& source, int first, int end, Picture& result) const
{
    if (first >= end)
        return;
    const int channels = source.channels();
    // The vertical pass runs first, on whole source rows as they arrive: each
    // row is added, weighted, to the few output rows whose tent covers it,
    // which is a plain multiply-add over contiguous memory. An output row is
    // complete after its last source row and then goes through the
    // horizontal tent. Output rows in progress at once form a contiguous
    // range, so a ring of `ring` accumulators holds them.
    //
    // Source rows go in two at a time: an accumulator row makes one trip
    // for both, and the AVX2 loops weigh both in one multiply-add (a
    // quarter of the pass's time on a 4 MP photo). Rows are valid only
    // until the next is asked for, so the first of a pair is copied aside.
    const int source_first = rows_.first[first];
    const int source_end = rows_.first[end - 1] + rows_.count[end - 1];
    std::vector<std::vector<std::pair<int, std::int32_t>>> feeds(
        std::size_t(source_end - source_first));
    for (int j = first; j < end; ++j) {
        for (int k = 0; k < rows_.count[j]; ++k)
            feeds[std::size_t(rows_.first[j] + k - source_first)].emplace_back(
                j, rows_.weights[rows_.offset[j] + k]);
    }
    std::size_t ring = 1;
    for (const auto& feed : feeds)
        ring = std::max(ring, feed.size());

    static_assert(kTentRowDrop == TentWeights::kWeightBits - 8);
    const TentRowLoops& loops = tent_row_loops();
    const std::size_t stride = std::size_t(width_) * std::size_t(channels);
    std::vector<std::int32_t> sums(stride * ring);
    std::vector<std::uint8_t> held(stride);
    const auto finish = [&](int j, std::int32_t* acc) {
        loops.finish(acc, stride);
        switch (channels) {
        case 1:
            filter_row<1>(columns_, acc, out_width(), result.row(j));
            break;
        case 2:
            filter_row<2>(columns_, acc, out_width(), result.row(j));
            break;
        case 3:
            filter_row<3>(columns_, acc, out_width(), result.row(j));
            break;
        default:
            filter_row<4>(columns_, acc, out_width(), result.row(j));
            break;
        }
    };
    for (int y = source_first; y < source_end; y += 2) {
        const int b_y = y + 1 < source_end ? y + 1 : -1;
        const std::uint8_t* a = source.row(y);
        const std::uint8_t* b = nullptr;
        if (b_y >= 0) {
            std::memcpy(held.data(), a, stride);
            a = held.data();
            b = source.row(b_y);
        }
        // The output rows both feed, merged in rising order. A pair may touch
        // one more output row than the ring holds, but then the lowest ends
        // at the first row and the highest starts at the second: rising
        // order finishes the one before the other takes its accumulator.
        const auto& feed_a = feeds[std::size_t(y - source_first)];
        static const std::vector<std::pair<int, std::int32_t>> kNone;
        const auto& feed_b = b_y >= 0 ? feeds[std::size_t(b_y - source_first)] : kNone;
        std::size_t ia = 0, ib = 0;
        while (ia < feed_a.size() || ib < feed_b.size()) {
            const int j = std::min(ia < feed_a.size() ? feed_a[ia].first : end,
                ib < feed_b.size() ? feed_b[ib].first : end);
            const bool from_a = ia < feed_a.size() && feed_a[ia].first == j;
            const bool from_b = ib < feed_b.size() && feed_b[ib].first == j;
            std::int32_t* acc = sums.data() + stride * (std::size_t(j) % ring);
            const bool starts = rows_.first[j] == y || rows_.first[j] == b_y;
            if (from_a && from_b) {
                (starts ? loops.start_two : loops.add_two)(
                    a, feed_a[ia].second, b, feed_b[ib].second, acc, stride);
            } else if (from_a) {
                (starts ? loops.start : loops.add)(a, feed_a[ia].second, acc, stride);
            } else {
                (starts ? loops.start : loops.add)(b, feed_b[ib].second, acc, stride);
            }
            const int last = rows_.first[j] + rows_.count[j] - 1;
            if (last == y || last == b_y)
                finish(j, acc);
            ia += from_a;
            ib += from_b;
        }
    }
}

Picture shrink_tent(const Picture& img, int out_width, int out_height)
{
    const TentShrink shrink(img.width(), img.height(), out_width, out_height);
    Picture result = new_picture(out_width, out_height, img.channels());
    PictureRows rows(img);
    shrink.run(rows, 0, out_height, result);
    return result;
}

std::vector<int> nearest_map(int small, int out)
{
    std::vector<int> map(out);
    for (int i = 0; i < out; ++i)
        map[i] = int((2 * std::int64_t(i) + 1) * small / (2 * std::int64_t(out)));
    return map;
}

std::vector<int> repeated_map(int small, int times)
{
    std::vector<int> map(std::size_t(small) * std::size_t(times));
    for (std::size_t i = 0; i < map.size(); ++i)
        map[i] = int(i / std::size_t(times));
    return map;
}

std::vector<std::uint32_t> block_lengths(const std::vector<int>& map, int small)
{
    std::vector<std::uint32_t> lengths(std::size_t(small), 0);
    for (int i : map)
        ++lengths[std::size_t(i)];
    return lengths;
}

} // namespace dotart
