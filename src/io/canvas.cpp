/*
 * Converts pictures to four-channel RGBA and changes such canvases in place, four bytes to a
 * pixel. Neither clearing nor blending clips, so a region must already lie inside the canvas. A
 * blended frame is read from its own top left corner and must cover the region's size.
 */
#include "io/canvas.h"

#include <cstring>
#include <string>

#include "core/failure.h"
#include "core/new_picture.h"

namespace dotart {

Picture to_rgba(const Picture& picture)
{
    Picture rgba = new_picture(picture.width(), picture.height(), 4);
    const int n = picture.channels();
    const std::uint8_t* in = picture.data();
    std::uint8_t* out = rgba.data();
    for (std::size_t i = 0, count = std::size_t(picture.width()) * picture.height(); i < count;
         ++i, in += n, out += 4) {
        const bool grey = n <= 2;
        out[0] = in[0];
        out[1] = grey ? in[0] : in[1];
        out[2] = grey ? in[0] : in[2];
        // Two channels are grey and alpha; one or three carry no alpha and become opaque.
        out[3] = n == 2 ? in[1] : n == 4 ? in[3] : 255;
    }
    return rgba;
}

void Region::clear(Picture& canvas) const
{
    for (int y = top; y < top + height; ++y)
        std::memset(canvas.row(y) + std::size_t(left) * 4, 0, std::size_t(width) * 4);
}

void check_frames(long long frames, long long width, long long height, long long max_pixels)
{
    // The count is tested first, so the product is formed only for at most kMostFrames frames.
    if (frames > kMostFrames || frames * width * height > max_pixels)
        fail(ErrorKind::too_large,
            std::to_string(frames) + " frames of " + std::to_string(width) + " x "
                + std::to_string(height) + "; at most " + std::to_string(max_pixels)
                + " pixels in all");
}

void blend_over(Picture& canvas, const Picture& frame, const Region& at)
{
    for (int y = 0; y < at.height; ++y) {
        const std::uint8_t* in = frame.row(y);
        std::uint8_t* out = canvas.row(at.top + y) + std::size_t(at.left) * 4;
        for (int x = 0; x < at.width; ++x, in += 4, out += 4) {
            // The canvas alpha counts only where the frame lets it through: 128 over 255 gives b =
            // 127 and total = 255, so 200 over 100 becomes 150.
            const int a = in[3], b = out[3] * (255 - a) / 255;
            const int total = a + b;
            for (int c = 0; c < 3; ++c)
                out[c]
                    = total == 0 ? 0 : std::uint8_t((in[c] * a + out[c] * b + total / 2) / total);
            // Written last, since b needs the old alpha.
            out[3] = std::uint8_t(total);
        }
    }
}

} // namespace dotart
