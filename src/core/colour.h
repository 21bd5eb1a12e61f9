#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <dotart/picture.h>

namespace dotart {

// BT.601 luma of an 8-bit RGB triple, rounded to a whole level. The weights
// 0.299, 0.587 and 0.114 in 16-bit fixed point sum to exactly 65536, so
// white stays 255 and grey stays itself.
constexpr std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return std::uint8_t((r * 19595u + g * 38470u + b * 7471u + 32768u) >> 16);
}

// Level of colour `c` with coverage `alpha` laid over white.
constexpr std::uint8_t over_white(std::uint8_t c, std::uint8_t alpha)
{
    return std::uint8_t((c * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// OKLab (L, a, b) of an 8-bit sRGB colour: equal distances there look about
// equally different, whatever the hue.
std::array<float, 3> oklab(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// OKLab of many colours (0xRRGGBB each) as three columns: within about 1e-6
// of oklab(), and without a division or a branch in the loop, so that it
// runs on whole vectors: for looking at every colour of a picture.
struct LabColumns {
    std::vector<float> l, a, b;

    // The squared distance from colour i to colour k of `other`.
    float squared_distance(std::size_t i, const LabColumns& other, std::size_t k) const
    {
        const float d0 = l[i] - other.l[k], d1 = a[i] - other.a[k], d2 = b[i] - other.b[k];
        return d0 * d0 + d1 * d1 + d2 * d2;
    }
};
LabColumns oklab_columns(const std::vector<std::uint32_t>& colours);

// The picture without alpha: RGBA becomes RGB and grey+alpha becomes grey,
// laid over white so transparent areas come out white. Others are copied.
Picture flatten_alpha(const Picture& picture);

// Three-channel RGB: grey is repeated into all channels, alpha is laid over white.
Picture to_rgb(const Picture& picture);

} // namespace dotart
