#include "kernels/palette.h"

#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/colour.h"
#include "kernels/palette_dither.h"
#include "kernels/palette_refine.h"

namespace dotart {

namespace {

// The entry nearest in RGB gives the least squared error, but RGB distances
// undercount how different dark colours look, and the colours it serves
// worst are mostly deep shadows and small saturated subjects. The colours
// of the worst-served 0.1 % of the weight, measured in OKLab, take the
// entry nearest to them there instead when that brings them clearly under
// the level they set: a little squared error on a few pixels for the
// errors the eye sees first. `entry` holds each colour's index in the
// palette.
void serve_tail(const std::vector<WeightedColour>& colours,
    const std::vector<PackedColour>& palette, std::vector<std::uint32_t>& entry)
{
    // A colour moves only when its new entry brings it under this fraction
    // of the level.
    constexpr float kClear = 0.9f;
    std::vector<std::uint32_t> packed(colours.size());
    std::vector<double> weight(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        packed[i] = colours[i].colour;
        weight[i] = double(colours[i].weight);
    }
    const LabColumns lab = oklab_columns(packed);
    const LabColumns entry_lab = oklab_columns(palette);
    // Squared distances: the same order, without a root per colour.
    const std::vector<float> error = squared_lab_errors(lab, entry_lab, entry);
    const float level = float(level_within(error, weight, kTailShare)) * kClear * kClear;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        if (!(error[i] > level))
            continue;
        std::uint32_t best = entry[i];
        float best_error = error[i];
        for (std::uint32_t e = 0; e < palette.size(); ++e) {
            const float d = lab.squared_distance(i, entry_lab, e);
            if (d < best_error)
                best = e, best_error = d;
        }
        if (best_error < level)
            entry[i] = best;
    }
}

// Each distinct colour's entry: the nearest (with `serve_worst`, the
// worst-served ones in OKLab).
std::vector<std::uint32_t> entries_of(
    const NumberedColours& numbered, const PaletteMatch& match, bool serve_worst)
{
    std::vector<std::uint32_t> entry = match.nearest_indices(numbered.colours);
    if (serve_worst)
        serve_tail(numbered.colours, match.palette(), entry);
    return entry;
}

// Gives every pixel its palette colour: each distinct colour its entry, and
// each pixel takes its colour's, or with dithering one of about its hue.
void apply_entries(Picture& small, const NumberedColours& numbered, const PaletteMatch& match,
    const std::vector<std::uint32_t>& entry, Dither dither)
{
    if (dither != Dither::none) {
        std::vector<std::uint32_t> undithered(numbered.number.size(), kNoColour);
        for (std::size_t i = 0; i < undithered.size(); ++i) {
            if (numbered.number[i] != kNoColour)
                undithered[i] = entry[numbered.number[i]];
        }
        const Picture original = small;
        return dotart::dither(small, original, match.palette(), undithered, dither);
    }
    const std::size_t n = std::size_t(small.channels());
    std::uint8_t* p = small.data();
    for (const std::uint32_t number : numbered.number) {
        if (number != kNoColour) {
            const PackedColour colour = match.palette()[entry[number]];
            p[0] = std::uint8_t(colour >> 16), p[1] = std::uint8_t(colour >> 8),
            p[2] = std::uint8_t(colour);
        }
        p += n;
    }
}

void apply_palette(Picture& small, const NumberedColours& numbered, const PaletteMatch& match,
    Dither dither, bool serve_worst)
{
    apply_entries(small, numbered, match, entries_of(numbered, match, serve_worst), dither);
}

// The adaptive palette of `max_colours` and how blocks match it: in RGB,
// or around locked colours in OKLab, where that palette was settled.
PaletteMatch adaptive_match(const std::vector<WeightedColour>& colours, int max_colours,
    const std::vector<PackedColour>& locked)
{
    return PaletteMatch(median_cut(colours, max_colours, locked),
        locked.empty() ? ColourMetric::rgb : ColourMetric::oklab);
}

} // namespace

void quantize(Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight, int max_colours, Dither dither,
    const std::vector<PackedColour>& locked)
{
    const NumberedColours numbered = number_colours(rgb, column_weight, row_weight);
    if (numbered.colours.empty()) // every pixel transparent
        return;
    apply_palette(
        rgb, numbered, adaptive_match(numbered.colours, max_colours, locked), dither, true);
}

int quantize_to_error(Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight, int max_colours, double max_error, Dither dither,
    const std::vector<PackedColour>& locked)
{
    const NumberedColours numbered = number_colours(rgb, column_weight, row_weight);
    if (numbered.colours.empty())
        return 0;
    std::vector<std::uint32_t> packed;
    double total = 0;
    for (const WeightedColour& c : numbered.colours) {
        packed.push_back(c.colour);
        total += double(c.weight);
    }
    const LabColumns lab = oklab_columns(packed);
    struct Trial {
        std::optional<PaletteMatch> match;
        std::vector<std::uint32_t> entry;
        double error = 0;
    };
    std::map<int, Trial> trials;
    const auto trial = [&](int count) -> const Trial& {
        auto [it, added] = trials.try_emplace(count);
        if (added) {
            Trial& t = it->second;
            t.match = adaptive_match(numbered.colours, count, locked);
            t.entry = entries_of(numbered, *t.match, true);
            const LabColumns entry_lab = oklab_columns(t.match->palette());
            double sum = 0;
            for (std::size_t i = 0; i < packed.size(); ++i)
                sum += double(numbered.colours[i].weight)
                    * std::sqrt(double(lab.squared_distance(i, entry_lab, t.entry[i])));
            t.error = 100 * sum / total;
        }
        return it->second;
    };
    // The error falls as the count grows, closely enough for a bisection:
    // the least count whose error is under the bound, or the largest.
    int low = std::max<int>(1, int(locked.size()));
    int high = std::max(low, std::min(max_colours, int(numbered.colours.size())));
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (trial(middle).error < max_error)
            high = middle;
        else
            low = middle + 1;
    }
    const Trial& chosen = trial(low);
    apply_entries(rgb, numbered, *chosen.match, chosen.entry, dither);
    return int(chosen.match->palette().size());
}

void map_to_palette(Picture& small, const PaletteMatch& match, Dither dither)
{
    // Weights do not matter here, only which colours there are.
    const std::vector<std::uint32_t> ones(std::size_t(std::max(small.width(), small.height())), 1);
    apply_palette(small, number_colours(small, ones, ones), match, dither, false);
}

std::optional<PaletteMatch> palette_of_all(std::vector<std::vector<WeightedColour>> colours,
    int color_reduce, const std::vector<PackedColour>& locked)
{
    std::vector<WeightedColour> all;
    std::unordered_map<PackedColour, std::size_t> index;
    for (std::vector<WeightedColour>& picture : colours) {
        for (const WeightedColour& c : picture) {
            const auto [it, added] = index.emplace(c.colour, all.size());
            if (added)
                all.push_back({ c.colour, 0 });
            all[it->second].weight += c.weight;
        }
        picture = {};
    }
    if (all.empty())
        return std::nullopt;
    return adaptive_match(all, color_reduce, locked);
}

} // namespace dotart
