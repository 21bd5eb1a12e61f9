#pragma once

#include <cstdint>

#include <dotart/effects.h>

#include "kernels/tone.h"

namespace dotart {

// The steps that act on each pixel alone, in the order they run: the tone,
// then inversion, greyscale, channel-wise inversion, and laying alpha over
// white or multiplying the colour by alpha. Blur and sharpen are not among them: they need the
// neighbours.
struct PointwiseSteps {
    ToneTables tone;
    int in_channels = 3;
    bool invert = false;
    bool greyscale = false;
    bool invert_channels = false;
    bool flatten = false;
    // Inversion and greyscale keep alpha instead of laying it over white.
    bool keep_alpha = false;
    // Colour times alpha, so that a later average weighs each pixel's colour
    // by its coverage and fully transparent pixels add no colour at all.
    bool premultiply = false;

    // Steps that change nothing yet, for a picture of `channels` channels.
    static PointwiseSteps plain(int channels);

    // Channels after the steps; throws Failure (needs_three_channels) when the
    // channel-wise inversion would meet anything but three channels.
    int out_channels() const;
    // Runs the steps over one row of `width` pixels.
    void run(const std::uint8_t* in, std::uint8_t* out, int width) const;
    // Whether every row would come out as it went in (the default tone, no
    // effect, nothing done to alpha): then the rows need not be run at all.
    bool change_nothing() const;
};

// The pointwise steps for a picture of `channels` channels: the tone, and
// the effects that act on each pixel alone. Channel-wise inversion is among
// them only when no filter effect has to run before it.
PointwiseSteps make_pointwise_steps(int channels, EffectSet effects, ToneTables tone);

} // namespace dotart
