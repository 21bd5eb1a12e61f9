#pragma once

#include <cstddef>
#include <cstdint>

#include <dotart/picture.h>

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
    explicit PictureRows(const Picture& picture)
        : RowStream(picture.width(), picture.height(), picture.channels())
        , picture_(picture)
    {
    }
    const std::uint8_t* row(int y) override { return picture_.row(y); }

private:
    const Picture& picture_;
};

// A still's rows as its decoder makes them, from the first row on: the
// whole picture is never in memory. A row asked for is decoded then, and a
// damaged file fails there (Failure), at the first row its damage reaches.
class DecodingRows : public RowStream {
public:
    DecodingRows(int width, int height, int channels, int full_width, int full_height)
        : RowStream(width, height, channels)
        , full_width_(full_width)
        , full_height_(full_height)
    {
    }

    // The picture's size at full scale (a JPEG can be decoded smaller).
    int full_width() const { return full_width_; }
    int full_height() const { return full_height_; }

    // Decodes the rows nobody asked for and reads the file to its end, so
    // damage below the last row used still fails the picture. Throws Failure.
    virtual void finish() = 0;

private:
    int full_width_, full_height_;
};

} // namespace dotart
