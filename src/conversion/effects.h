#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/effect_names.h"
#include "conversion/picture.h"

namespace dotart {

// Per-level maps of the tone stage for one picture. Brightness and contrast
// are one table over levels; saturation is a table over a pixel's luma and
// one of its levels.
struct ToneTables {
    std::array<std::uint8_t, 256> level; // brightness, then contrast
    std::vector<std::uint8_t> saturation; // [luma * 256 + level], 64 KiB
    bool saturation_is_identity;
};

// Each tone step blends a reference D with the picture P by factor f:
// D + f * (P - D), rounded half up and clipped to 0..255. Brightness blends
// with black; contrast with the mean BT.601 luminance of the brightness
// result, rounded half up to a whole level; saturation with the pixel's own
// luma. Alpha is left alone.
// `levels` are the counts of the picture the tone will run on.
ToneTables make_tone_tables(
    const LevelCounts& levels, double brightness, double contrast, double saturation);

// The steps that act on each pixel alone, in the order they run: the tone,
// then inversion, greyscale, channel-wise inversion, and laying alpha over
// white. Blur and sharpen are not among them: they need the neighbours.
struct PointwiseSteps {
    ToneTables tone;
    int in_channels = 3;
    bool invert = false;
    bool greyscale = false;
    bool invert_channels = false;
    bool flatten = false;

    // Steps that change nothing yet, for a picture of `channels` channels.
    static PointwiseSteps plain(int channels);

    // Channels after the steps; throws std::runtime_error when the
    // channel-wise inversion would meet anything but three channels.
    int out_channels() const;
    // Runs the steps over one row of `width` pixels.
    void run(const std::uint8_t* in, std::uint8_t* out, int width) const;
};

// Whether the effect list holds `name`; only membership counts.
bool has_effect(const std::vector<std::string>& effects, std::string_view name);

// The pointwise steps for a picture of `channels` channels: the tone, and
// the effects that act on each pixel alone. Channel-wise inversion is among
// them only when no filter effect has to run before it.
PointwiseSteps make_pointwise_steps(
    int channels, const std::vector<std::string>& effects, ToneTables tone);

// The three tone steps, then every named effect in the fixed order of
// effects_list; order and repeats in `effects` do not matter and unknown
// names are ignored. "反転" and "グレースケール" make the picture RGB (alpha
// laid over white); "カラフル反転" throws std::runtime_error unless the
// picture has exactly three channels when its turn comes.
Picture apply_effects(const Picture& img, const std::vector<std::string>& effects,
    double brightness = 1.0, double contrast = 1.0, double saturation = 1.0);

// The single effects, exposed for tests and benchmarks.
Picture invert(const Picture& img); // RGB out
Picture blur(const Picture& img); // see BlurRows
Picture sharpen(const Picture& img); // see SharpenRows

} // namespace dotart
