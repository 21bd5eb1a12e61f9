/*
 * Pulls picture rows one at a time through chained filters. Each stage reads from a RowStream it
 * holds by reference, which must outlive it, and answers row(y) with a pointer into its own output
 * buffer, overwritten by its next call. The blur and the sharpening also keep a small ring of
 * input rows and a next_in_ that only grows, so their rows must be asked for from top to bottom.
 * collect drives a chain by asking its last stage for each row.
 */
#include "kernels/row_stages.h"

#include <algorithm>
#include <cstring>

#include "core/new_picture.h"

namespace dotart {

namespace {

// Repeats the edge: with size 4, index -2 gives 0 and 5 gives 3. The size must be at least 1.
int clamp_index(int i, int size)
{
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

} // namespace

// The base class is built first, so steps still holds its channel count when asked, before the
// move. out_ takes this stage's stride, which may differ from the input's.
PointwiseRows::PointwiseRows(RowStream& in, PointwiseSteps steps)
    : RowStream(in.width(), in.height(), steps.out_channels())
    , in_(in)
    , steps_(std::move(steps))
    , out_(stride())
{
}

const std::uint8_t* PointwiseRows::row(int y)
{
    steps_.run(in_.row(y), out_.data(), width());
    return out_.data();
}

BlurRows::BlurRows(RowStream& in)
    : RowStream(in.width(), in.height(), in.channels())
    , in_(in)
    , sums_(5 * stride())
    , out_(stride())
{
}

const std::uint8_t* BlurRows::row(int y)
{
    const int ch = channels(), w = width();
    const std::size_t n = stride();
    // Blur each input row horizontally once, as soon as it is needed; rows
    // above the first one asked for are never needed.
    next_in_ = std::max(next_in_, y - 2);
    // With height 10, row(0) reads inputs 0 to 2, row(1) only input 3, and row(9) none.
    for (const int last = std::min(y + 2, height() - 1); next_in_ <= last; ++next_in_) {
        const std::uint8_t* p = in_.row(next_in_);
        // Row 7 takes slot 2 from row 2, which row(5) no longer needs. The sums stay unrounded, up
        // to 16 * 255 = 4080, so rounding happens once, in the vertical pass.
        std::int32_t* s = sums_.data() + n * std::size_t(next_in_ % 5);
        const auto edge = [&](int x) {
            for (int c = 0; c < ch; ++c) {
                const auto at = [&](int dx) { return int(p[clamp_index(x + dx, w) * ch + c]); };
                s[x * ch + c] = at(-2) + 4 * at(-1) + 6 * at(0) + 4 * at(1) + at(2);
            }
        };
        for (int x = 0; x < std::min(2, w); ++x)
            edge(x);
        const std::size_t step = std::size_t(ch);
        // The bound is an addition because n - 2 * step would wrap round for rows narrower than
        // two pixels.
        for (std::size_t i = 2 * step; i + 2 * step < n; ++i)
            s[i] = p[i - 2 * step] + 4 * p[i - step] + 6 * p[i] + 4 * p[i + step] + p[i + 2 * step];
        // Starting at 2 or later avoids redoing the first loop's columns: width 3 does only column
        // 2 here.
        for (int x = std::max(2, w - 2); x < w; ++x)
            edge(x);
    }
    const std::int32_t* r[5];
    // At y = 0 this picks rows 0, 0, 0, 1 and 2.
    for (int k = 0; k < 5; ++k)
        r[k] = sums_.data() + n * std::size_t(clamp_index(y + k - 2, height()) % 5);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t sum = r[0][i] + 4 * r[1][i] + 6 * r[2][i] + 4 * r[3][i] + r[4][i];
        // The weights total 16 * 16 = 256, so 128 is the half that rounds up; all-white input
        // gives 65408 >> 8 = 255.
        out_[i] = std::uint8_t(std::min((sum + 128) >> 8, 255));
    }
    return out_.data();
}

SharpenRows::SharpenRows(RowStream& in)
    : RowStream(in.width(), in.height(), in.channels())
    , in_(in)
    , rows_(3 * stride())
    , out_(stride())
{
}

const std::uint8_t* SharpenRows::row(int y)
{
    const int ch = channels(), w = width();
    const std::size_t n = stride();
    next_in_ = std::max(next_in_, y - 1);
    // Rows are copied because the next in_.row() call may overwrite the buffer behind the pointer.
    for (const int last = std::min(y + 1, height() - 1); next_in_ <= last; ++next_in_)
        std::memcpy(rows_.data() + n * std::size_t(next_in_ % 3), in_.row(next_in_), n);
    const std::uint8_t* up = rows_.data() + n * std::size_t(clamp_index(y - 1, height()) % 3);
    const std::uint8_t* mid = rows_.data() + n * std::size_t(y % 3);
    const std::uint8_t* down = rows_.data() + n * std::size_t(clamp_index(y + 1, height()) % 3);
    // Works in quarters: 2 * mid - neighbours / 4 is (8 * mid - neighbours) / 4. A level of 100
    // among four 90s gives (440 + 2) >> 2 = 110.
    const auto value = [&](std::size_t i, int left, int right) {
        const int sum = 8 * mid[i] - up[i] - down[i] - left - right;
        return std::uint8_t(std::clamp((sum + 2) >> 2, 0, 255));
    };
    const std::size_t step = std::size_t(ch);
    const auto edge = [&](int x) {
        for (int c = 0; c < ch; ++c) {
            const std::size_t i = std::size_t(x) * step + std::size_t(c);
            out_[i] = value(
                i, mid[clamp_index(x - 1, w) * ch + c], mid[clamp_index(x + 1, w) * ch + c]);
        }
    };
    edge(0);
    for (std::size_t i = step; i + step < n; ++i) // the interior, where both neighbours exist
        out_[i] = value(i, mid[i - step], mid[i + step]);
    // At width 1, edge(0) has already done the only column.
    if (w > 1)
        edge(w - 1);
    return out_.data();
}

Picture collect(RowStream& rows)
{
    Picture picture = new_picture(rows.width(), rows.height(), rows.channels());
    // Each row is copied out before the next is asked for, since stages reuse their buffers.
    for (int y = 0; y < rows.height(); ++y)
        std::memcpy(picture.row(y), rows.row(y), picture.stride());
    return picture;
}

} // namespace dotart
