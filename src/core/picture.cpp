/*
 * Allocates, copies, compares and frees pixel memory, and enlarges a block picture to full size.
 * Both factory functions go through the one constructor that checks sizes: new_picture lets a
 * failure throw, create returns it in a Result. The block's capacity travels in the deleter,
 * because freeing needs it along with the pointer.
 */
#include <dotart/picture.h>

#include <cstring>
#include <limits>
#include <string>

#include "core/failure.h"
#include "platform/platform.h"

namespace dotart {

void Picture::Release::operator()(std::uint8_t* pixels) const
{
    platform::free_pixels({ pixels, capacity });
}

Picture::Picture(int width, int height, int channels)
    : width_(width)
    , height_(height)
    , channels_(channels)
{
    if (width <= 0 || height <= 0)
        fail(ErrorKind::bad_settings,
            "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    if (channels < 1 || channels > 4)
        fail(ErrorKind::bad_settings, "a picture of " + std::to_string(channels) + " channels");
    // Four is the most channels accepted above, so dividing by it leaves room for the later
    // multiplication by the channel count.
    if (std::size_t(width) * std::size_t(height) > std::numeric_limits<std::size_t>::max() / 4)
        fail(ErrorKind::too_large, "a picture too large to address");
    const platform::PixelBlock block = platform::allocate_pixels(size_bytes());
    pixels_ = { block.data, Release { block.capacity } };
}

// Declared by Picture as its friend; core/new_picture.h makes it known to
// the rest of the library.
Picture new_picture(int width, int height, int channels)
{
    return Picture(width, height, channels);
}

Result<Picture> Picture::create(int width, int height, int channels)
{
    return catching({}, [&] { return Picture(width, height, channels); });
}

Picture::Picture(const Picture& other)
    : width_(other.width_)
    , height_(other.height_)
    , channels_(other.channels_)
{
    if (other.pixels_) {
        const platform::PixelBlock block = platform::allocate_pixels(size_bytes());
        pixels_ = { block.data, Release { block.capacity } };
        std::memcpy(pixels_.get(), other.pixels_.get(), size_bytes());
    }
}

Picture& Picture::operator=(const Picture& other)
{
    // The copy is complete before the move replaces anything, so a failed allocation leaves this
    // picture as it was.
    if (this != &other)
        *this = Picture(other);
    return *this;
}

bool operator==(const Picture& a, const Picture& b)
{
    if (a.width_ != b.width_ || a.height_ != b.height_ || a.channels_ != b.channels_)
        return false;
    // The sizes match by now, so one byte count fits both; empty pictures never reach memcmp.
    return a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

Picture BlockPicture::expand() const
{
    if (width() == 0 || height() == 0 || small.empty())
        return {};
    const int n = small.channels();
    Picture result = new_picture(width(), height(), n);
    for (int y = 0; y < height(); ++y) {
        std::uint8_t* out = result.row(y);
        // Rows taken from the same block row are identical, so the finished row above is copied:
        // with row_of 0, 0, 0, 1, rows 0 and 3 are built pixel by pixel and rows 1 and 2 copied.
        if (y > 0 && row_of[y] == row_of[y - 1]) {
            std::memcpy(out, result.row(y - 1), result.stride());
            continue;
        }
        const std::uint8_t* in = small.row(row_of[y]);
        for (int x = 0; x < width(); ++x, out += n)
            std::memcpy(out, in + std::size_t(n) * std::size_t(column_of[x]), std::size_t(n));
    }
    return result;
}

} // namespace dotart
