#include "core/colour.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/new_picture.h"

namespace dotart {

namespace {

// The cube root of 0 <= x <= 1 to about 1e-14 of itself (at most 40 units
// in the last place from the C library's), three times as fast, for the
// palette's tail search's thousands of colours a picture; the floats of
// oklab() come out the same for all but 243 of the 2^24 colours. A first
// guess from the bits (the exponent divided by three) is a few per cent
// off; each of Halley's steps cubes the relative error.
double cube_root(double x)
{
    if (!(x > 0))
        return 0;
    double y = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) / 3 + 0x2A9F7893782DA1CEull);
    for (int step = 0; step < 2; ++step) {
        const double cube = y * y * y;
        y *= (cube + 2 * x) / (2 * cube + x);
    }
    return y;
}

// Linear light of each 8-bit sRGB level.
const std::array<double, 256>& linear_light()
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> levels {};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            levels[std::size_t(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return levels;
    }();
    return table;
}

// The cube root of 0 <= x <= 1 in floats without a division: x^(-1/3) from
// a guess out of the bits and three of Newton's steps (each squares the
// relative error, a few per cent at first), then x times its square. Gives
// 0 for 0.
float cube_root_of_float(float x)
{
    float z = std::bit_cast<float>(0x54A2FA8Cu - std::bit_cast<std::uint32_t>(x) / 3);
    for (int step = 0; step < 3; ++step)
        z = z * (4.0f - x * z * z * z) * (1.0f / 3.0f);
    return x * z * z;
}

} // namespace

std::array<float, 3> oklab(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    // Ottosson's matrices, on linear light.
    const std::array<double, 256>& linear = linear_light();
    const double r = linear[red], g = linear[green], b = linear[blue];
    const double l = cube_root(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = cube_root(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = cube_root(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return { float(0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s),
        float(1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s),
        float(0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s) };
}

LabColumns oklab_columns(const std::vector<std::uint32_t>& colours)
{
    static const std::array<float, 256> linear = [] {
        std::array<float, 256> levels {};
        for (std::size_t i = 0; i < levels.size(); ++i)
            levels[i] = float(linear_light()[i]);
        return levels;
    }();
    const std::size_t count = colours.size();
    LabColumns lab { std::vector<float>(count), std::vector<float>(count),
        std::vector<float>(count) };
    // The table's look-ups first, then the arithmetic in a loop of its own.
    for (std::size_t i = 0; i < count; ++i) {
        lab.l[i] = linear[(colours[i] >> 16) & 0xFF];
        lab.a[i] = linear[(colours[i] >> 8) & 0xFF];
        lab.b[i] = linear[colours[i] & 0xFF];
    }
    float* const l_out = lab.l.data();
    float* const a_out = lab.a.data();
    float* const b_out = lab.b.data();
    for (std::size_t i = 0; i < count; ++i) {
        const float r = l_out[i], g = a_out[i], b = b_out[i];
        const float l
            = cube_root_of_float(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
        const float m
            = cube_root_of_float(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
        const float s
            = cube_root_of_float(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
        l_out[i] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
        a_out[i] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
        b_out[i] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
    }
    return lab;
}

Picture flatten_alpha(const Picture& picture)
{
    if (!picture.has_alpha())
        return picture;
    const int colour_channels = picture.channels() - 1;
    Picture flat = new_picture(picture.width(), picture.height(), colour_channels);
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* out = flat.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            const std::uint8_t alpha = in[colour_channels];
            for (int c = 0; c < colour_channels; ++c)
                *out++ = over_white(in[c], alpha);
            in += picture.channels();
        }
    }
    return flat;
}

Picture to_rgb(const Picture& picture)
{
    if (picture.channels() == 3)
        return picture;
    if (picture.channels() == 4)
        return flatten_alpha(picture);
    const Picture grey = flatten_alpha(picture);
    Picture rgb = new_picture(grey.width(), grey.height(), 3);
    for (int y = 0; y < grey.height(); ++y) {
        const std::uint8_t* in = grey.row(y);
        std::uint8_t* out = rgb.row(y);
        for (int x = 0; x < grey.width(); ++x, out += 3)
            out[0] = out[1] = out[2] = in[x];
    }
    return rgb;
}

} // namespace dotart
