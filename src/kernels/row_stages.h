#pragma once

#include <cstdint>
#include <vector>

#include <dotart/picture.h>

#include "core/row_stream.h"
#include "kernels/pointwise.h"

namespace dotart {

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
