/*
 * Finds the palette entry closest to a colour, by squared distance of RGB levels or of OKLab
 * values. PaletteMatch prepares one lookup table when it is constructed, the one its metric needs,
 * and the lookups only read it. A single RGB lookup walks a list sorted by red, a batch of them
 * runs through the nearest-centre loops, and OKLab lookups scan the whole palette for each colour.
 * Equal distances go to the lower palette index on every path.
 */
#include "kernels/nearest_colour.h"
#include "core/failure.h"

#include <algorithm>
#include <limits>

#include "core/colour.h"
#include "kernels/nearest_centres.h"

namespace dotart {

int nearest_entry(const std::vector<PackedColour>& palette, PackedColour colour)
{
    int best = 0;
    // Larger than any possible distance (at most 3 * 255 * 255 = 195075), so the first entry
    // always replaces it. An empty palette returns 0, which is then not a valid index.
    int best_distance = 1 << 30;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        int distance = 0;
        for (int a = 0; a < 3; ++a) {
            const int d = channel(colour, a) - channel(palette[i], a);
            distance += d * d;
        }
        if (distance < best_distance) {
            best_distance = distance;
            best = int(i);
        }
    }
    return best;
}

namespace {

std::array<float, 3> oklab_of(PackedColour colour)
{
    return oklab(std::uint8_t(channel(colour, 0)), std::uint8_t(channel(colour, 1)),
        std::uint8_t(channel(colour, 2)));
}

} // namespace

PaletteMatch::PaletteMatch(std::vector<PackedColour> palette, ColourMetric metric)
    : palette_(std::move(palette))
    , metric_(metric)
{
    if (palette_.empty())
        fail(ErrorKind::no_colours, "a palette needs at least one colour");
    if (metric_ == ColourMetric::oklab) {
        // Kept in palette order, so a position in lab_ is also an index into palette_.
        for (const PackedColour entry : palette_)
            lab_.push_back(oklab_of(entry));
        return;
    }
    for (std::size_t i = 0; i < palette_.size(); ++i)
        by_red_.emplace_back(channel(palette_[i], 0), std::uint32_t(i));
    std::sort(by_red_.begin(), by_red_.end());
}

PackedColour PaletteMatch::nearest(PackedColour colour) const
{
    if (metric_ == ColourMetric::rgb) {
        // Walk outwards from the colour's red level, both ways at once, until
        // the red difference alone exceeds the best distance found.
        const int r = channel(colour, 0), g = channel(colour, 1), b = channel(colour, 2);
        // The first entry whose red is at least r; pairing r with index 0 keeps entries of exactly
        // that red from being skipped. `up` starts on this entry, `down` just past the one below
        // it.
        const auto start
            = std::lower_bound(by_red_.begin(), by_red_.end(), std::pair<int, std::uint32_t>(r, 0));
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        int best_distance = std::numeric_limits<int>::max();
        const auto consider = [&](const std::pair<int, std::uint32_t>& entry) {
            const int dr = entry.first - r;
            const int dg = channel(palette_[entry.second], 1) - g;
            const int db = channel(palette_[entry.second], 2) - b;
            const int distance = dr * dr + dg * dg + db * db;
            // The walk meets entries in order of red, not of palette index, so a tie has to
            // compare indices to keep the earlier entry.
            if (distance < best_distance || (distance == best_distance && entry.second < best)) {
                best_distance = distance;
                best = entry.second;
            }
        };
        auto up = start;
        auto down = start;
        bool up_open = up != by_red_.end(), down_open = down != by_red_.begin();
        while (up_open || down_open) {
            if (up_open) {
                const int dr = up->first - r;
                // Strictly greater, because an entry whose red gap alone equals the best distance
                // can still tie and win by its lower index. With r = 100 and a best distance of
                // 25, red 105 is still considered, while red 106 (36) closes this side: the
                // entries beyond it are at least as far in red.
                if (dr * dr > best_distance)
                    up_open = false;
                else {
                    consider(*up);
                    up_open = ++up != by_red_.end();
                }
            }
            if (down_open) {
                const int dr = r - std::prev(down)->first;
                if (dr * dr > best_distance)
                    down_open = false;
                else {
                    consider(*--down);
                    down_open = down != by_red_.begin();
                }
            }
        }
        // `best` is set by now: the palette is not empty, and the first entry met passes the test
        // against the largest int.
        return palette_[best];
    }
    return palette_[nearest_lab(oklab_of(colour))];
}

std::size_t PaletteMatch::nearest_lab(const std::array<float, 3>& wanted) const
{
    std::size_t best = 0;
    float best_distance = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < lab_.size(); ++i) {
        float distance = 0;
        for (std::size_t a = 0; a < 3; ++a) {
            const float d = wanted[a] - lab_[i][a];
            distance += d * d;
        }
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

std::vector<PackedColour> PaletteMatch::nearest(const std::vector<WeightedColour>& colours) const
{
    std::vector<PackedColour> found;
    found.reserve(colours.size());
    for (const std::uint32_t i : nearest_indices(colours))
        found.push_back(palette_[i]);
    return found;
}

std::vector<std::uint32_t> PaletteMatch::nearest_indices(
    const std::vector<WeightedColour>& colours) const
{
    std::vector<std::uint32_t> index(colours.size());
    if (metric_ != ColourMetric::rgb) {
        for (std::size_t i = 0; i < colours.size(); ++i)
            index[i] = std::uint32_t(nearest_lab(oklab_of(colours[i].colour)));
        return index;
    }
    // Every colour against every entry, in floats: the squared distances of
    // 8-bit levels are whole numbers below 2^24, exact in a float, so the
    // entries are the ones nearest() picks, ties included.
    const auto add = [](LevelColumns& columns, PackedColour colour) {
        columns.add(channel(colour, 0), channel(colour, 1), channel(colour, 2));
    };
    LevelColumns entries, levels;
    for (const PackedColour entry : palette_)
        add(entries, entry);
    levels.reserve(colours.size());
    for (const WeightedColour& c : colours)
        add(levels, c.colour);
    // The loops write a distance for each point, so they need this room, though only the indices
    // are returned.
    std::vector<float> distance(colours.size());
    nearest_centres(levels, entries, index.data(), distance.data());
    return index;
}

} // namespace dotart
