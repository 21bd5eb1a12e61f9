#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <dotart/error.h>
#include <dotart/export.h>

namespace dotart {

// An 8-bit raster picture with 1 to 4 interleaved channels: grey, grey+alpha,
// RGB or RGBA. Rows are tightly packed. Copies are deep; every conversion
// stage returns a new picture and leaves its input untouched.
class DOTART_API Picture {
public:
    Picture() = default;
    // A picture of that size, its pixels uninitialised. A width or height of
    // zero or less or a channel count outside 1 to 4 is bad_settings, a size
    // past what memory can address too_large, and no_memory when the pixels
    // cannot be had.
    static Result<Picture> create(int width, int height, int channels);

    Picture(const Picture& other);
    Picture& operator=(const Picture& other);
    Picture(Picture&&) noexcept = default;
    Picture& operator=(Picture&&) noexcept = default;

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    bool empty() const { return !pixels_; }
    bool has_alpha() const { return channels_ == 2 || channels_ == 4; }
    std::size_t stride() const { return std::size_t(width_) * std::size_t(channels_); }
    std::size_t size_bytes() const { return stride() * std::size_t(height_); }

    std::uint8_t* data() { return pixels_.get(); }
    const std::uint8_t* data() const { return pixels_.get(); }
    std::uint8_t* row(int y) { return pixels_.get() + stride() * std::size_t(y); }
    const std::uint8_t* row(int y) const { return pixels_.get() + stride() * std::size_t(y); }

    friend bool operator==(const Picture& a, const Picture& b);

private:
    // The library's own pictures come from new_picture (core/new_picture.h),
    // which throws Failure where create gives an error.
    Picture(int width, int height, int channels);
    friend Picture new_picture(int width, int height, int channels);

    struct DOTART_API Release {
        std::size_t capacity; // as the platform's allocator handed it out
        void operator()(std::uint8_t* pixels) const;
    };

    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    std::unique_ptr<std::uint8_t[], Release> pixels_;
};

// A pixel-art picture held as its blocks: `small` has one RGB (or, where
// transparency is kept, RGBA) pixel per block, and output pixel (x, y) shows
// small pixel (column_of[x], row_of[y]).
struct DOTART_API BlockPicture {
    Picture small;
    std::vector<int> column_of;
    std::vector<int> row_of;
    // The spacing of the cell grid the blocks were found on
    // (GridSettings); 0 for the design's square blocks.
    double cell_width = 0, cell_height = 0;
    // The colour count chosen (ConversionSettings::auto_colours); 0 when
    // the count was given.
    int chosen_colours = 0;

    int width() const { return int(column_of.size()); }
    int height() const { return int(row_of.size()); }
    // The full-size picture, with the channels of `small`; an empty picture
    // for blocks of no width or height. Throws only std::bad_alloc, as a
    // copy of a picture does.
    Picture expand() const;
};

// A picture as decoded, with its width and height at full scale (a JPEG can
// be decoded at a fraction of its size).
struct DecodedPicture {
    Picture picture;
    int full_width = 0, full_height = 0;
};

// Told, top to bottom, of each band of rows first .. end - 1 of `picture`
// as soon as a reader has decoded them, while they are still in the cache.
// It runs inside the decoder's loop and must not throw.
using RowsDecoded = std::function<void(const Picture& picture, int first, int end)>;

} // namespace dotart
