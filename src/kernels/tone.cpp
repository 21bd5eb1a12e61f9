#include "kernels/tone.h"

#include <algorithm>
#include <cmath>

namespace dotart {

namespace {

std::uint8_t clip_level(double value)
{
    return std::uint8_t(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

// The mean BT.601 luminance of the picture after `map`, rounded half up to a
// whole level. The luminance is linear in the levels, so the level counts
// give it exactly, in integers: the sum of 299 R + 587 G + 114 B.
int mean_luminance(const LevelCounts& levels, const std::array<std::uint8_t, 256>& map)
{
    static constexpr std::array<std::uint64_t, 3> kWeights = { 299, 587, 114 };
    // At most 255 * 1000 per pixel: no picture that fits in memory overflows.
    std::uint64_t sum = 0;
    for (int c = 0; c < levels.colour_channels; ++c) {
        const std::uint64_t weight = levels.colour_channels == 1 ? 1000 : kWeights[c];
        for (int v = 0; v < 256; ++v)
            sum += levels.counts[c][v] * map[v] * weight;
    }
    const std::uint64_t scale = 1000 * std::max<std::uint64_t>(levels.pixels, 1);
    return int((2 * sum + scale) / (2 * scale));
}

} // namespace

ToneTables ToneTables::identity()
{
    ToneTables tables {};
    for (int v = 0; v < 256; ++v)
        tables.level[v] = std::uint8_t(v);
    tables.saturation_is_identity = true;
    return tables;
}

ToneTables make_tone_tables(const LevelCounts& levels, const ToneFactors& factors)
{
    ToneTables tables {};
    std::array<std::uint8_t, 256> bright {};
    for (int v = 0; v < 256; ++v)
        bright[v] = clip_level(factors.brightness * v);
    const int mean = mean_luminance(levels, bright);
    for (int v = 0; v < 256; ++v)
        tables.level[v] = clip_level(mean + factors.contrast * (bright[v] - mean));
    tables.saturation_is_identity = factors.saturation == 1.0;
    if (tables.saturation_is_identity)
        return tables; // the table is left empty: nothing reads it
    // The blend rounds as a whole, so l + round(s * (v - l)) is exact.
    tables.saturation.resize(256 * 256);
    for (int l = 0; l < 256; ++l) {
        for (int v = 0; v < 256; ++v)
            tables.saturation[l * 256 + v] = std::uint8_t(
                std::clamp(l + std::floor(factors.saturation * (v - l) + 0.5), 0.0, 255.0));
    }
    return tables;
}

} // namespace dotart
