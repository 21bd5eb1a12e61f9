#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/effect_names.h"
#include "conversion/picture.h"

namespace dotart {

// Per-level maps of the tone stage for one picture. Brightness and contrast
// are one table over levels; saturation is a table over the signed difference
// between a level and its pixel's luma.
struct ToneTables {
    std::array<std::uint8_t, 256> level; // brightness, then contrast
    std::array<std::int16_t, 511> saturation; // index: difference + 255
    bool saturation_is_identity;
};

// Each tone step blends a reference D with the picture P by factor f:
// D + f * (P - D), rounded half up and clipped to 0..255. Brightness blends
// with black; contrast with the mean BT.601 luminance of the brightness
// result, rounded to a whole level; saturation with the pixel's own luma.
// Alpha is left alone.
ToneTables make_tone_tables(const Picture& img, double brightness, double contrast, double saturation);

// Applies the tables to one row of `width` pixels with `channels` channels.
void apply_tone_row(const ToneTables& tables, const std::uint8_t* in, std::uint8_t* out, int width,
    int channels);

// The three tone steps, then every named effect in the fixed order of
// effects_list; order and repeats in `effects` do not matter and unknown
// names are ignored. "反転" and "グレースケール" make the picture RGB (alpha
// laid over white); "カラフル反転" throws std::runtime_error unless the
// picture has exactly three channels when its turn comes.
Picture apply_effects(const Picture& img, const std::vector<std::string>& effects,
    double brightness = 1.0, double contrast = 1.0, double saturation = 1.0);

// The single effects, exposed for tests and benchmarks.
Picture invert(const Picture& img); // RGB out
Picture greyscale(const Picture& img); // RGB out, luma in all channels
Picture blur(const Picture& img); // 5x5 binomial, edges repeated
Picture sharpen(const Picture& img); // 3x3 cross, edges repeated
Picture invert_channels(const Picture& img); // needs exactly three channels

} // namespace dotart
