/*
 * Copies a picture into upright position, given an orientation number from 2 to 8 (the EXIF
 * numbering); any other number returns an unchanged copy. It walks the result and looks up each
 * pixel's source, so every result pixel is written exactly once.
 */
#include "kernels/orient.h"

#include <cstring>

#include "core/new_picture.h"

namespace dotart {

Picture orient(const Picture& picture, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return picture;
    const int w = picture.width(), h = picture.height(), ch = picture.channels();
    const bool turned = orientation >= 5; // width and height change places
    Picture result = new_picture(turned ? h : w, turned ? w : h, ch);
    for (int y = 0; y < result.height(); ++y) {
        std::uint8_t* out = result.row(y);
        for (int x = 0; x < result.width(); ++x, out += ch) {
            // The source pixel shown at (x, y).
            int sx = x, sy = y;
            // For a turned picture x stays below h and y below w, so each case stays inside the
            // source. Orientation 6 turns clockwise: with h = 2, result (0, 0) reads source (0,
            // 1), the bottom left pixel.
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x, sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y, sy = x;
                break;
            case 6:
                sx = y, sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y, sy = h - 1 - x;
                break;
            default: // 8
                sx = w - 1 - y, sy = x;
                break;
            }
            std::memcpy(out, picture.row(sy) + std::size_t(sx) * std::size_t(ch), std::size_t(ch));
        }
    }
    return result;
}

} // namespace dotart
