#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/level_counts.h"

namespace dotart {

// The three tone factors; 1.0 leaves a property as it is.
struct ToneFactors {
    double brightness = 1.0;
    double contrast = 1.0;
    double saturation = 1.0;
};

// Per-level maps of the tone stage for one picture. Brightness and contrast
// are one table over levels; saturation is a table over a pixel's luma and
// one of its levels.
struct ToneTables {
    std::array<std::uint8_t, 256> level; // brightness, then contrast
    std::vector<std::uint8_t> saturation; // [luma * 256 + level], 64 KiB; empty if identity
    bool saturation_is_identity;

    // Tables that change nothing.
    static ToneTables identity();
};

// Each tone step blends a reference D with the picture P by factor f:
// D + f * (P - D), rounded half up and clipped to 0..255. Brightness blends
// with black; contrast with the mean BT.601 luminance of the brightness
// result, rounded half up to a whole level; saturation with the pixel's own
// luma. Alpha is left alone. `levels` are the counts of the picture the
// tone will run on, read only for the contrast's mean: at a contrast of 1.0
// any counts (none) give the same tables.
ToneTables make_tone_tables(const LevelCounts& levels, const ToneFactors& factors);

} // namespace dotart
