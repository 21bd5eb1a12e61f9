/*
 * Builds small pictures whose content follows from the arguments, and reads levels back from them.
 * The generators all go through one loop that fills rows top to bottom, pixels left to right and
 * channels in order, so a level function with state sees a fixed sequence of calls.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>

#include <dotart/picture.h>

namespace dotart::testing {

// A picture whose every level is given by `level(x, y, channel)`.
inline Picture make_picture(
    int width, int height, int channels, const std::function<int(int, int, int)>& level)
{
    Picture picture = Picture::create(width, height, channels).value();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c)
                picture.row(y)[x * channels + c] = std::uint8_t(level(x, y, c));
        }
    }
    return picture;
}

// Reproducible noise, so failures repeat.
inline Picture noise_picture(int width, int height, int channels, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> level(0, 255);
    // Ignores the coordinates and draws the next number instead, so the fixed call order ties each
    // level to the seed.
    return make_picture(width, height, channels, [&](int, int, int) { return level(random); });
}

// A smooth, photo-like picture with gradients and a few edges.
inline Picture photo_like(int width, int height)
{
    return make_picture(width, height, 3, [&](int x, int y, int c) {
        const int base = (x * 255 / width + y * 128 / height + c * 60) % 256;
        const int edge = (x > width / 3 && y < height / 2) ? 70 : 0;
        // The remainder above makes the base fall from 255 to 0 where it wraps, a jump of 127
        // after halving.
        return std::min(255, base / 2 + edge + (x * y + c * 31) % 23);
    });
}

inline std::set<std::uint32_t> distinct_colours(const Picture& rgb)
{
    std::set<std::uint32_t> colours;
    // Steps three bytes a pixel, so the picture must have exactly three channels.
    for (std::size_t i = 0; i + 2 < rgb.size_bytes(); i += 3)
        colours.insert(
            (std::uint32_t(rgb.data()[i]) << 16) | (rgb.data()[i + 1] << 8) | rgb.data()[i + 2]);
    return colours;
}

inline int level_at(const Picture& picture, int x, int y, int channel)
{
    return picture.row(y)[x * picture.channels() + channel];
}

} // namespace dotart::testing
