#include "core/palette_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/colour.h"

namespace dotart {

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

// The ramp rule. In OKLCh (OKLab's lightness, chroma and hue angle), a
// colour of chroma under kGrey is a grey, and the greys are one ramp.
// The others are walked around the hue circle, starting after the widest
// empty gap between two neighbouring hues (so no ramp straddles the
// start), and a new ramp begins where the next hue is more than kGap past
// the one before it, or would stretch the ramp past kSpan from its first
// hue: a ramp is one family of hues, as an artist's ramp of a red or a
// green is, and a photo's near-continuous hues still fall into ramps of
// at most kSpan. Ramps are numbered in that walk, greys first.
std::vector<int> hue_ramps(const std::vector<std::uint32_t>& colours)
{
    constexpr double kGrey = 0.03, kGap = 15.0, kSpan = 40.0; // chroma; degrees
    std::vector<int> ramp(colours.size(), 0);
    std::vector<std::pair<double, std::size_t>> hues;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::uint32_t c = colours[i];
        const auto lab = oklab(std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c));
        if (std::hypot(double(lab[1]), double(lab[2])) < kGrey)
            continue;
        double hue = std::atan2(double(lab[2]), double(lab[1])) * 180 / kPi;
        hues.emplace_back(hue < 0 ? hue + 360 : hue, i);
    }
    if (hues.empty())
        return ramp;
    std::sort(hues.begin(), hues.end());
    // The widest gap, the one from the last hue round to the first included.
    std::size_t start = 0;
    double widest = hues.front().first + 360 - hues.back().first;
    for (std::size_t k = 1; k < hues.size(); ++k) {
        if (hues[k].first - hues[k - 1].first > widest)
            widest = hues[k].first - hues[k - 1].first, start = k;
    }
    std::rotate(hues.begin(), hues.begin() + std::ptrdiff_t(start), hues.end());
    const auto unwrapped = [&](std::size_t k) {
        const double hue = hues[k].first;
        return hue < hues.front().first ? hue + 360 : hue;
    };
    int current = 1;
    double ramp_start = unwrapped(0);
    for (std::size_t k = 0; k < hues.size(); ++k) {
        const double hue = unwrapped(k);
        if (k > 0 && (hue - unwrapped(k - 1) > kGap || hue - ramp_start > kSpan)) {
            ++current;
            ramp_start = hue;
        }
        ramp[hues[k].second] = current;
    }
    return ramp;
}

void order_palette(std::vector<ListedColour>& colours, PaletteOrder order, PaletteOrder fallback)
{
    if (order == PaletteOrder::own)
        order = fallback;
    switch (order) {
    case PaletteOrder::own:
    case PaletteOrder::frequency:
        std::sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
            return a.uses != b.uses ? a.uses > b.uses : a.colour < b.colour;
        });
        return;
    case PaletteOrder::none:
        std::sort(colours.begin(), colours.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        return;
    case PaletteOrder::ramps:
        break;
    }
    std::vector<std::uint32_t> rgb;
    for (const ListedColour& c : colours)
        rgb.push_back(c.colour & 0xFFFFFF);
    const std::vector<int> ramp = hue_ramps(rgb);
    std::vector<float> lightness;
    for (const std::uint32_t c : rgb)
        lightness.push_back(oklab(std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c))[0]);
    std::vector<std::size_t> index(colours.size());
    std::iota(index.begin(), index.end(), 0);
    std::sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
        if (ramp[a] != ramp[b])
            return ramp[a] < ramp[b];
        if (lightness[a] != lightness[b])
            return lightness[a] < lightness[b];
        return colours[a].colour < colours[b].colour;
    });
    std::vector<ListedColour> ordered;
    for (const std::size_t i : index)
        ordered.push_back(colours[i]);
    colours = std::move(ordered);
}

} // namespace dotart
