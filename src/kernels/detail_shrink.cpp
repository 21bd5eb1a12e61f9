#include "kernels/detail_shrink.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/failure.h"
#include "core/new_picture.h"
#include "core/parallel.h"
#include "kernels/resample.h"

namespace dotart {

namespace {

// Rec. 601 luma of each pixel laid over white. A premultiplied colour over
// white is colour + (255 - alpha).
template <int N> void lightness_of(const Picture& img, std::uint8_t* plane)
{
    const int w = img.width();
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* p = img.row(y);
        std::uint8_t* out = plane + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x, p += N) {
            const int grey = N <= 2 ? p[0] : (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;
            const int clear = N == 2 || N == 4 ? 255 - p[N - 1] : 0;
            out[x] = std::uint8_t(std::min(255, grey + clear));
        }
    }
}

std::vector<std::uint8_t> lightness(const Picture& img)
{
    std::vector<std::uint8_t> plane(std::size_t(img.width()) * std::size_t(img.height()));
    switch (img.channels()) {
    case 1:
        lightness_of<1>(img, plane.data());
        break;
    case 2:
        lightness_of<2>(img, plane.data());
        break;
    case 3:
        lightness_of<3>(img, plane.data());
        break;
    default:
        lightness_of<4>(img, plane.data());
        break;
    }
    return plane;
}

struct Max {
    static constexpr std::uint8_t neutral = 0;
    static std::uint8_t of(std::uint8_t a, std::uint8_t b) { return std::max(a, b); }
};
struct Min {
    static constexpr std::uint8_t neutral = 255;
    static std::uint8_t of(std::uint8_t a, std::uint8_t b) { return std::min(a, b); }
};

// The running maximum (or minimum) over windows of 2r + 1 samples of
// `lanes` parallel lines of n samples, in place: sample i of lane l is at
// data[i * step + l]. The line is padded with r neutral samples at each end
// and then doubled: after k passes of a[i] = op(a[i], a[i + 2^(k-1)]),
// a[i] covers 2^k samples from i, and two such spans that overlap cover a
// window. Each pass is a plain loop over contiguous lanes (or, for one
// lane, over the line itself), which the compiler vectorises, and the
// passes grow with the logarithm of r only.
template <class Op>
void running_extreme(
    std::uint8_t* data, int n, std::size_t step, int lanes, int r, std::vector<std::uint8_t>& a)
{
    const int window = 2 * r + 1, padded = n + 2 * r;
    const std::size_t width = std::size_t(lanes);
    a.assign(std::size_t(padded) * width, Op::neutral);
    for (int i = 0; i < n; ++i)
        std::copy_n(data + std::size_t(i) * step, width, a.data() + std::size_t(i + r) * width);
    int span = 1;
    for (; span * 2 <= window; span *= 2) {
        const std::size_t count = std::size_t(padded - span) * width,
                          shift = std::size_t(span) * width;
        std::uint8_t* p = a.data();
        for (std::size_t i = 0; i < count; ++i)
            p[i] = Op::of(p[i], p[i + shift]);
    }
    const std::size_t rest = std::size_t(window - span) * width;
    if (step == width) {
        const std::uint8_t* p = a.data();
        for (std::size_t i = 0; i < std::size_t(n) * width; ++i)
            data[i] = Op::of(p[i], p[i + rest]);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* p = a.data() + std::size_t(i) * width;
        std::uint8_t* out = data + std::size_t(i) * step;
        for (std::size_t l = 0; l < width; ++l)
            out[l] = Op::of(p[l], p[l + rest]);
    }
}

// The running extreme of a w x h plane over a (2rx + 1) x (2ry + 1) square:
// along each row, then down strips of columns narrow enough to stay in the
// cache.
template <class Op>
void square_extreme(std::vector<std::uint8_t>& plane, int w, int h, int rx, int ry, int threads)
{
    const int bands = std::max(1, std::min(threads, h));
    run_in_parallel(bands, [&](int b) {
        std::vector<std::uint8_t> scratch;
        for (int y = h * b / bands; y < h * (b + 1) / bands; ++y)
            running_extreme<Op>(
                plane.data() + std::size_t(y) * std::size_t(w), w, 1, 1, rx, scratch);
    });
    constexpr int kStrip = 256;
    const int strips = (w + kStrip - 1) / kStrip;
    const int workers = std::max(1, std::min(threads, strips));
    run_in_parallel(workers, [&](int b) {
        std::vector<std::uint8_t> scratch;
        for (int s = strips * b / workers; s < strips * (b + 1) / workers; ++s) {
            const int x0 = s * kStrip;
            running_extreme<Op>(
                plane.data() + x0, h, std::size_t(w), std::min(kStrip, w - x0), ry, scratch);
        }
    });
}

// Float taps of a one-dimensional reduction: output i averages source
// samples first[i] .. first[i] + count[i] - 1 by the weights from offset[i]
// on, which sum to one.
struct Taps {
    std::vector<int> first, count, offset;
    std::vector<float> weights;
};

// The tent shrink's own taps: a flat block comes out as it does there.
Taps tent_taps(int in, int out)
{
    const TentWeights t = tent_weights(in, out);
    Taps taps { t.first, t.count, t.offset, {} };
    for (auto q : t.weights)
        taps.weights.push_back(float(q) / float(1 << TentWeights::kWeightBits));
    return taps;
}

// The per-level weights of detail_weight.
const std::array<float, 256>& weight_table()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> levels {};
        for (int level = 0; level < 256; ++level)
            levels[std::size_t(level)] = detail_weight(level);
        return levels;
    }();
    return table;
}

// Output rows first .. end - 1. Each source row is read once, through the
// horizontal taps first: each output column's votes (each channel times
// the pixel's weight and tap, and the weight times the tap itself) are
// summed in registers, so what goes on is a row of out_width sums. That
// row is added, times the row's tap, into the running sums of the output
// rows it feeds; those in progress at once are contiguous, so a ring holds
// them. A finished row is divided by its total weight.
template <int N>
void weighted_rows(const Picture& img, const std::vector<std::uint8_t>& hat, const Taps& columns,
    const Taps& rows, int first, int end, Picture& result)
{
    constexpr int lanes = N + 1;
    const std::array<float, 256>& weight = weight_table();
    const int w = img.width(), out_width = result.width();
    const std::size_t stride = std::size_t(out_width) * lanes;
    const int source_first = rows.first[first];
    const int source_end = rows.first[end - 1] + rows.count[end - 1];
    std::vector<std::vector<std::pair<int, float>>> feeds(std::size_t(source_end - source_first));
    for (int j = first; j < end; ++j) {
        for (int k = 0; k < rows.count[j]; ++k)
            feeds[std::size_t(rows.first[j] + k - source_first)].emplace_back(
                j, rows.weights[std::size_t(rows.offset[j] + k)]);
    }
    std::size_t ring = 1;
    for (const auto& feed : feeds)
        ring = std::max(ring, feed.size());
    std::vector<float> across(stride), sums(stride * ring);
    for (int y = source_first; y < source_end; ++y) {
        const std::uint8_t* row = img.row(y);
        const std::uint8_t* t = hat.data() + std::size_t(y) * std::size_t(w);
        for (int i = 0; i < out_width; ++i) {
            float total[lanes] = {};
            const int x0 = columns.first[i];
            const float* tap = columns.weights.data() + columns.offset[i];
            const std::uint8_t* p = row + std::size_t(x0) * N;
            for (int k = 0; k < columns.count[i]; ++k, p += N) {
                const float vote = tap[k] * weight[t[x0 + k]];
                for (int c = 0; c < N; ++c)
                    total[c] += vote * float(p[c]);
                total[N] += vote;
            }
            std::copy_n(total, lanes, across.data() + std::size_t(i) * lanes);
        }
        for (const auto& [j, tap] : feeds[std::size_t(y - source_first)]) {
            float* acc = sums.data() + stride * (std::size_t(j) % ring);
            const float* in = across.data();
            if (rows.first[j] == y) {
                for (std::size_t i = 0; i < stride; ++i)
                    acc[i] = tap * in[i];
            } else {
                for (std::size_t i = 0; i < stride; ++i)
                    acc[i] += tap * in[i];
            }
            if (rows.first[j] + rows.count[j] - 1 != y)
                continue;
            std::uint8_t* out = result.row(j);
            for (int i = 0; i < out_width; ++i, out += N, acc += lanes) {
                for (int c = 0; c < N; ++c)
                    out[c]
                        = std::uint8_t(std::clamp(int(std::floor(acc[c] / acc[N] + 0.5f)), 0, 255));
            }
        }
    }
}

} // namespace

float detail_weight(int level)
{
    // Linear in the top-hat: a full-contrast line one pixel wide through the
    // middle of a block of 16 takes it some 40 % of the way to the line's colour,
    // while faint texture stays near 1. Measured on hand-drawn 16-pixel
    // icons against their large renders (bench/icon_shrink.py): steeper
    // weights darken more than the artists do, a square law keeps too little.
    return 1.0f + 10.0f * float(level) / 255.0f;
}

std::vector<std::uint8_t> dark_top_hat(const Picture& img, int radius_x, int radius_y, int threads)
{
    std::vector<std::uint8_t> plane = lightness(img);
    std::vector<std::uint8_t> closed = plane;
    const int w = img.width(), h = img.height();
    square_extreme<Max>(closed, w, h, radius_x, radius_y, threads);
    square_extreme<Min>(closed, w, h, radius_x, radius_y, threads);
    std::uint8_t* hat = plane.data();
    const std::uint8_t* top = closed.data();
    for (std::size_t i = 0, n = plane.size(); i < n; ++i)
        hat[i] = std::uint8_t(top[i] - hat[i]);
    return plane;
}

Picture shrink_detail(const Picture& img, int out_width, int out_height, int threads)
{
    if (out_width < 1 || out_width > img.width() || out_height < 1 || out_height > img.height())
        fail(ErrorKind::internal, "shrink_detail: output size must lie in 1..input size");
    const int w = img.width(), h = img.height();
    threads = std::max(1, threads);
    // The square is about a block wide, so anything dark and thinner than a
    // block stands out.
    const int rx = std::max(1, w / out_width / 2), ry = std::max(1, h / out_height / 2);
    const std::vector<std::uint8_t> hat = dark_top_hat(img, rx, ry, threads);
    const Taps columns = tent_taps(w, out_width), rows = tent_taps(h, out_height);
    Picture result = new_picture(out_width, out_height, img.channels());
    const int bands = std::min(threads, out_height);
    using Rows = void (*)(const Picture&, const std::vector<std::uint8_t>&, const Taps&,
        const Taps&, int, int, Picture&);
    static constexpr Rows kRows[]
        = { weighted_rows<1>, weighted_rows<2>, weighted_rows<3>, weighted_rows<4> };
    const Rows run = kRows[std::clamp(img.channels(), 1, 4) - 1];
    run_in_parallel(bands, [&](int b) {
        run(img, hat, columns, rows, out_height * b / bands, out_height * (b + 1) / bands, result);
    });
    return result;
}

} // namespace dotart
