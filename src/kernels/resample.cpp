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

// The output rows one source row feeds, in rising order, each with the
// weight the source row has in it.
using Feed = std::vector<std::pair<int, std::int32_t>>;

// The feeds of source rows source_first on, for output rows first .. end - 1.
std::vector<Feed> row_feeds(const TentWeights& rows, int first, int end, int source_first)
{
    const int source_end = rows.first[end - 1] + rows.count[end - 1];
    std::vector<Feed> feeds(std::size_t(source_end - source_first));
    for (int j = first; j < end; ++j) {
        for (int k = 0; k < rows.count[j]; ++k)
            feeds[std::size_t(rows.first[j] + k - source_first)].emplace_back(
                j, rows.weights[rows.offset[j] + k]);
    }
    return feeds;
}

// How many output rows are in progress at once: the most one source row feeds.
std::size_t ring_size(const std::vector<Feed>& feeds)
{
    std::size_t ring = 1;
    for (const auto& feed : feeds)
        ring = std::max(ring, feed.size());
    return ring;
}

// The vertical pass over one band of output rows: a ring of accumulator rows
// that source rows are added into, and the output rows they complete.
class VerticalPass {
public:
    VerticalPass(const TentWeights& rows, const TentWeights& columns, int width, int channels,
        std::size_t ring, Picture& result)
        : rows_(rows)
        , columns_(columns)
        , loops_(tent_row_loops())
        , channels_(channels)
        , stride_(std::size_t(width) * std::size_t(channels))
        , ring_(ring)
        , sums_(stride_ * ring)
        , result_(result)
    {
        static_assert(kTentRowDrop == TentWeights::kWeightBits - 8);
    }

    std::size_t stride() const { return stride_; }

    // Adds source row y (`a`) and, unless b_y is -1, source row b_y (`b`) to
    // the output rows they feed, before output row `end`, and finishes those
    // whose last source row this is.
    void add_pair(int y, const std::uint8_t* a, const Feed& feed_a, int b_y, const std::uint8_t* b,
        const Feed& feed_b, int end)
    {
        // The output rows both feed, merged in rising order. A pair may touch
        // one more output row than the ring holds, but then the lowest ends
        // at the first row and the highest starts at the second: rising
        // order finishes the one before the other takes its accumulator.
        std::size_t ia = 0, ib = 0;
        while (ia < feed_a.size() || ib < feed_b.size()) {
            const int j = std::min(ia < feed_a.size() ? feed_a[ia].first : end,
                ib < feed_b.size() ? feed_b[ib].first : end);
            const bool from_a = ia < feed_a.size() && feed_a[ia].first == j;
            const bool from_b = ib < feed_b.size() && feed_b[ib].first == j;
            std::int32_t* acc = sums_.data() + stride_ * (std::size_t(j) % ring_);
            const bool starts = rows_.first[j] == y || rows_.first[j] == b_y;
            if (from_a && from_b) {
                (starts ? loops_.start_two : loops_.add_two)(
                    a, feed_a[ia].second, b, feed_b[ib].second, acc, stride_);
            } else if (from_a) {
                (starts ? loops_.start : loops_.add)(a, feed_a[ia].second, acc, stride_);
            } else {
                (starts ? loops_.start : loops_.add)(b, feed_b[ib].second, acc, stride_);
            }
            const int last = rows_.first[j] + rows_.count[j] - 1;
            if (last == y || last == b_y)
                finish(j, acc);
            ia += from_a;
            ib += from_b;
        }
    }

private:
    // Output row j is complete in `acc`: through the horizontal tent with it.
    void finish(int j, std::int32_t* acc)
    {
        loops_.finish(acc, stride_);
        const int out_width = int(columns_.first.size());
        switch (channels_) {
        case 1:
            filter_row<1>(columns_, acc, out_width, result_.row(j));
            break;
        case 2:
            filter_row<2>(columns_, acc, out_width, result_.row(j));
            break;
        case 3:
            filter_row<3>(columns_, acc, out_width, result_.row(j));
            break;
        default:
            filter_row<4>(columns_, acc, out_width, result_.row(j));
            break;
        }
    }

    const TentWeights& rows_;
    const TentWeights& columns_;
    const TentRowLoops& loops_;
    int channels_;
    std::size_t stride_;
    std::size_t ring_;
    std::vector<std::int32_t> sums_;
    Picture& result_;
};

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
    const std::vector<Feed> feeds = row_feeds(rows_, first, end, source_first);
    const std::size_t ring = ring_size(feeds);
    VerticalPass pass(rows_, columns_, width_, source.channels(), ring, result);
    std::vector<std::uint8_t> held(pass.stride());
    static const Feed kNone;
    for (int y = source_first; y < source_end; y += 2) {
        const int b_y = y + 1 < source_end ? y + 1 : -1;
        const std::uint8_t* a = source.row(y);
        const std::uint8_t* b = nullptr;
        if (b_y >= 0) {
            std::memcpy(held.data(), a, pass.stride());
            a = held.data();
            b = source.row(b_y);
        }
        const Feed& feed_a = feeds[std::size_t(y - source_first)];
        const Feed& feed_b = b_y >= 0 ? feeds[std::size_t(b_y - source_first)] : kNone;
        pass.add_pair(y, a, feed_a, b_y, b, feed_b, end);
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
