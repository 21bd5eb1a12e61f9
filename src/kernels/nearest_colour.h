#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kernels/colour_count.h"

namespace dotart {

// The index of the palette entry nearest to `colour` in RGB distance; ties
// go to the earlier entry.
int nearest_entry(const std::vector<PackedColour>& palette, PackedColour colour);

// How "nearest" is measured when a colour looks for its palette entry.
enum class ColourMetric {
    rgb, // squared distance of the 8-bit levels: the adaptive palette's own measure
    oklab, // squared distance in OKLab, where equal steps look about equally large
};

// A palette ready to be looked up. Ties go to the earlier entry.
class PaletteMatch {
public:
    // Throws Failure (no_colours) for an empty palette.
    PaletteMatch(std::vector<PackedColour> palette, ColourMetric metric);

    const std::vector<PackedColour>& palette() const { return palette_; }
    PackedColour nearest(PackedColour colour) const;
    // nearest() of each of many colours, the same entries, found faster.
    std::vector<PackedColour> nearest(const std::vector<WeightedColour>& colours) const;
    // The same, as indices into palette().
    std::vector<std::uint32_t> nearest_indices(const std::vector<WeightedColour>& colours) const;

private:
    // For the OKLab metric: the index of the entry nearest to `wanted`.
    std::size_t nearest_lab(const std::array<float, 3>& wanted) const;

    std::vector<PackedColour> palette_;
    ColourMetric metric_;
    std::vector<std::array<float, 3>> lab_; // the entries in OKLab, for that metric
    // For the RGB metric: the entries by their red level, each with its
    // index, so a search can stop once red alone is farther than the best.
    std::vector<std::pair<int, std::uint32_t>> by_red_;
};

} // namespace dotart
