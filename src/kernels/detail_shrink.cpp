#include "kernels/detail_shrink.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/failure.h"
#include "core/new_picture.h"
#include "core/parallel.h"

namespace dotart {

namespace {

// Rec. 601 luma of each pixel laid over white. A premultiplied colour over
// white is colour + (255 - alpha).
std::vector<std::uint8_t> lightness(const Picture& img)
{
    const int w = img.width(), h = img.height(), n = img.channels();
    std::vector<std::uint8_t> plane(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = img.row(y);
        std::uint8_t* out = plane.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x, p += n) {
            const int grey = n <= 2 ? p[0] : (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;
            const int clear = n == 2 || n == 4 ? 255 - p[n - 1] : 0;
            out[x] = std::uint8_t(std::min(255, grey + clear));
        }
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

// The running maximum (or minimum) over 2r + 1 samples of `lanes` parallel
// lines of n samples each, in place: sample i of lane l is at
// data[i * step + l]. Van Herk and Gil-Werman's scheme: the line, padded
// with r neutral samples at each end, is cut into pieces of 2r + 1; every
// window spans at most two pieces, so it is the suffix of one and the
// prefix of the next, and each sample costs three comparisons whatever r.
template <class Op>
void running_extreme(std::uint8_t* data, int n, std::size_t step, int lanes, int r,
    std::vector<std::uint8_t>& prefix, std::vector<std::uint8_t>& suffix)
{
    const int m = 2 * r + 1;
    const int padded = n + 2 * r;
    const std::size_t width = std::size_t(lanes);
    prefix.resize(std::size_t(padded) * width);
    suffix.resize(std::size_t(padded) * width);
    const auto sample = [&](int i, int l) {
        const int at = i - r;
        return at < 0 || at >= n ? Op::neutral : data[std::size_t(at) * step + std::size_t(l)];
    };
    for (int i = 0; i < padded; ++i) {
        std::uint8_t* p = prefix.data() + std::size_t(i) * width;
        if (i % m == 0) {
            for (int l = 0; l < lanes; ++l)
                p[l] = sample(i, l);
            continue;
        }
        const std::uint8_t* before = p - width;
        for (int l = 0; l < lanes; ++l)
            p[l] = Op::of(before[l], sample(i, l));
    }
    for (int i = padded - 1; i >= 0; --i) {
        std::uint8_t* s = suffix.data() + std::size_t(i) * width;
        if (i % m == m - 1 || i == padded - 1) {
            for (int l = 0; l < lanes; ++l)
                s[l] = sample(i, l);
            continue;
        }
        const std::uint8_t* after = s + width;
        for (int l = 0; l < lanes; ++l)
            s[l] = Op::of(after[l], sample(i, l));
    }
    for (int x = 0; x < n; ++x) {
        const std::uint8_t* s = suffix.data() + std::size_t(x) * width;
        const std::uint8_t* p = prefix.data() + std::size_t(x + 2 * r) * width;
        std::uint8_t* out = data + std::size_t(x) * step;
        for (int l = 0; l < lanes; ++l)
            out[l] = Op::of(s[l], p[l]);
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
        std::vector<std::uint8_t> prefix, suffix;
        for (int y = h * b / bands; y < h * (b + 1) / bands; ++y)
            running_extreme<Op>(
                plane.data() + std::size_t(y) * std::size_t(w), w, 1, 1, rx, prefix, suffix);
    });
    constexpr int kStrip = 256;
    const int strips = (w + kStrip - 1) / kStrip;
    const int workers = std::max(1, std::min(threads, strips));
    run_in_parallel(workers, [&](int b) {
        std::vector<std::uint8_t> prefix, suffix;
        for (int s = strips * b / workers; s < strips * (b + 1) / workers; ++s) {
            const int x0 = s * kStrip;
            running_extreme<Op>(
                plane.data() + x0, h, std::size_t(w), std::min(kStrip, w - x0), ry, prefix, suffix);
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

// The area each source sample [x, x + 1) shares with output i's span
// [i * in / out, (i + 1) * in / out), over the span's length.
Taps box_taps(int in, int out)
{
    Taps taps;
    const double scale = double(in) / out;
    for (int i = 0; i < out; ++i) {
        const double lo = i * scale, hi = (i + 1) * scale;
        const int first = int(std::floor(lo));
        const int end = std::min(in, int(std::ceil(hi)));
        taps.first.push_back(first);
        taps.count.push_back(end - first);
        taps.offset.push_back(int(taps.weights.size()));
        for (int x = first; x < end; ++x)
            taps.weights.push_back(
                float((std::min(hi, x + 1.0) - std::max(lo, double(x))) / scale));
    }
    return taps;
}

constexpr int kMaxChannels = 4;

// Output rows first .. end - 1: each a weighted sum of its source rows into
// a row of running sums (channels and the weight itself per column), then
// of those across each output column.
void weighted_rows(const Picture& img, const std::vector<std::uint8_t>& hat, const Taps& columns,
    const Taps& rows, int first, int end, Picture& result)
{
    static const std::array<float, 256> kWeight = [] {
        std::array<float, 256> table {};
        for (int level = 0; level < 256; ++level)
            table[std::size_t(level)] = detail_weight(level);
        return table;
    }();
    const int w = img.width(), n = img.channels(), lanes = n + 1;
    std::vector<float> sums(std::size_t(w) * std::size_t(lanes));
    for (int j = first; j < end; ++j) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int k = 0; k < rows.count[j]; ++k) {
            const int y = rows.first[j] + k;
            const float tap = rows.weights[std::size_t(rows.offset[j] + k)];
            const std::uint8_t* p = img.row(y);
            const std::uint8_t* t = hat.data() + std::size_t(y) * std::size_t(w);
            float* s = sums.data();
            for (int x = 0; x < w; ++x, p += n, s += lanes) {
                const float vote = tap * kWeight[t[x]];
                for (int c = 0; c < n; ++c)
                    s[c] += vote * float(p[c]);
                s[n] += vote;
            }
        }
        std::uint8_t* out = result.row(j);
        for (int i = 0; i < result.width(); ++i, out += n) {
            float total[kMaxChannels + 1] = {};
            const float* s = sums.data() + std::size_t(columns.first[i]) * std::size_t(lanes);
            const float* tap = columns.weights.data() + columns.offset[i];
            for (int k = 0; k < columns.count[i]; ++k, s += lanes) {
                for (int c = 0; c <= n; ++c)
                    total[c] += tap[k] * s[c];
            }
            for (int c = 0; c < n; ++c)
                out[c]
                    = std::uint8_t(std::clamp(int(std::floor(total[c] / total[n] + 0.5f)), 0, 255));
        }
    }
}

} // namespace

float detail_weight(int level)
{
    // A full-contrast line one pixel wide across a block of 16 then weighs
    // about as much as the other 15 together, and faint texture stays near 1.
    const float dark = float(level) / 255.0f;
    return 1.0f + 24.0f * dark * dark;
}

std::vector<std::uint8_t> dark_top_hat(const Picture& img, int radius_x, int radius_y, int threads)
{
    std::vector<std::uint8_t> plane = lightness(img);
    std::vector<std::uint8_t> closed = plane;
    const int w = img.width(), h = img.height();
    square_extreme<Max>(closed, w, h, radius_x, radius_y, threads);
    square_extreme<Min>(closed, w, h, radius_x, radius_y, threads);
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = std::uint8_t(closed[i] - plane[i]);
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
    const Taps columns = box_taps(w, out_width), rows = box_taps(h, out_height);
    Picture result = new_picture(out_width, out_height, img.channels());
    const int bands = std::min(threads, out_height);
    run_in_parallel(bands, [&](int b) {
        weighted_rows(
            img, hat, columns, rows, out_height * b / bands, out_height * (b + 1) / bands, result);
    });
    return result;
}

} // namespace dotart
