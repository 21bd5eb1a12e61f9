#pragma once

#include <cstdint>
#include <vector>

#include <dotart/picture.h>

#include "kernels/pointwise.h"

namespace dotart {

// A picture produced one row at a time. Rows are asked for top to bottom,
// each at most once, from any first row; the pointer stays valid until the
// next call. A stage keeps only the few rows it needs, so a chain of stages
// holds no full-size picture, and separate chains over one source can
// produce separate bands of rows on separate threads.
class RowStream {
public:
    RowStream(int width, int height, int channels)
        : width_(width)
        , height_(height)
        , channels_(channels)
    {
    }
    virtual ~RowStream() = default;
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    std::size_t stride() const { return std::size_t(width_) * std::size_t(channels_); }

    virtual const std::uint8_t* row(int y) = 0;

private:
    int width_, height_, channels_;
};

// The rows of a picture in memory.
class PictureRows final : public RowStream {
public:
    explicit PictureRows(const Picture& picture);
    const std::uint8_t* row(int y) override { return picture_.row(y); }

private:
    const Picture& picture_;
};

// The pointwise steps (tone, inversion, greyscale, ...) on each row.
class PointwiseRows final : public RowStream {
public:
    PointwiseRows(RowStream& in, PointwiseSteps steps);
    const std::uint8_t* row(int y) override;

private:
    RowStream& in_;
    PointwiseSteps steps_;
    std::vector<std::uint8_t> out_;
};

// The blur: a 5 x 5 binomial kernel (1 4 6 4 1 each way, over 256), edges
// repeated, rounded half up.
class BlurRows final : public RowStream {
public:
    explicit BlurRows(RowStream& in);
    const std::uint8_t* row(int y) override;

private:
    RowStream& in_;
    int next_in_ = 0;
    std::vector<std::int32_t> sums_; // five horizontally blurred input rows, by row % 5
    std::vector<std::uint8_t> out_;
};

// The sharpening: centre weight 2, the four edge neighbours -1/4 each, edges
// repeated, rounded half up.
class SharpenRows final : public RowStream {
public:
    explicit SharpenRows(RowStream& in);
    const std::uint8_t* row(int y) override;

private:
    RowStream& in_;
    int next_in_ = 0;
    std::vector<std::uint8_t> rows_; // three input rows, by row % 3
    std::vector<std::uint8_t> out_;
};

// Every row of the stream, gathered into a picture.
Picture collect(RowStream& rows);

} // namespace dotart
