#include "kernels/colour_count.h"
#include "core/failure.h"

#include <algorithm>

namespace dotart {

namespace {

// Open-addressing map from a packed colour to its number, one 64-bit entry
// per slot (colour + 1 above, number below; 0 is empty) so a look-up touches
// one cache line. It doubles when half full, so memory follows the number of
// distinct colours.
class ColourIndex {
public:
    // Room for `expected` colours before the first doubling.
    explicit ColourIndex(std::size_t expected)
    {
        std::size_t size = 1024;
        while (size < 2 * expected)
            size *= 2;
        entries_.assign(size, 0);
    }

    // The number of `colour`, and whether it was newly given `next`.
    std::pair<std::uint32_t, bool> find_or_add(PackedColour colour, std::uint32_t next)
    {
        const std::uint64_t key = std::uint64_t(colour) + 1;
        std::size_t i = probe(key);
        if (entries_[i] != 0)
            return { std::uint32_t(entries_[i]), false };
        entries_[i] = (key << 32) | next;
        if (++size_ * 2 > entries_.size())
            grow();
        return { next, true };
    }

private:
    std::size_t probe(std::uint64_t key) const
    {
        const std::size_t mask = entries_.size() - 1;
        std::size_t i = std::size_t((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
        while (entries_[i] != 0 && (entries_[i] >> 32) != key)
            i = (i + 1) & mask;
        return i;
    }

    void grow()
    {
        std::vector<std::uint64_t> old(entries_.size() * 2, 0);
        old.swap(entries_);
        for (std::uint64_t entry : old) {
            if (entry != 0)
                entries_[probe(entry >> 32)] = entry;
        }
    }

    std::size_t size_ = 0;
    std::vector<std::uint64_t> entries_;
};

} // namespace

NumberedColours number_colours(const Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight)
{
    const int channels = rgb.channels();
    if (channels != 3 && channels != 4)
        fail(ErrorKind::needs_three_channels, "the palette needs an RGB or RGBA picture");
    // A picture has at most one colour a pixel; beyond a million the table
    // grows as it fills rather than up front.
    const std::size_t pixels = std::size_t(rgb.width()) * std::size_t(rgb.height());
    ColourIndex index(std::min<std::size_t>(pixels, 1 << 20));
    NumberedColours numbered;
    std::vector<WeightedColour>& colours = numbered.colours;
    numbered.number.assign(pixels, kNoColour);
    std::uint32_t* out = numbered.number.data();
    for (int y = 0; y < rgb.height(); ++y) {
        const std::uint8_t* p = rgb.row(y);
        PackedColour previous = 0xFFFFFFFFu;
        std::uint32_t number = 0;
        for (int x = 0; x < rgb.width(); ++x, p += channels, ++out) {
            if (channels == 4 && p[3] == 0)
                continue;
            const PackedColour colour = pack_rgb(p[0], p[1], p[2]);
            // Neighbouring pixels often share a colour; skip the look-up then.
            if (colour != previous) {
                const auto [found, added]
                    = index.find_or_add(colour, std::uint32_t(colours.size()));
                if (added)
                    colours.push_back({ colour, 0 });
                number = found;
                previous = colour;
            }
            colours[number].weight += std::uint64_t(column_weight[x]) * row_weight[y];
            *out = number;
        }
    }
    return numbered;
}

std::vector<WeightedColour> count_colours(const Picture& rgb,
    const std::vector<std::uint32_t>& column_weight, const std::vector<std::uint32_t>& row_weight)
{
    return number_colours(rgb, column_weight, row_weight).colours;
}

ColourPoints colour_points(const std::vector<WeightedColour>& colours, int max_colours)
{
    ColourPoints out;
    if (colours.size() <= kExactPoints) {
        out.points.reserve(colours.size());
        for (const WeightedColour& c : colours)
            out.points.push_back({ { double(channel(c.colour, 0)), double(channel(c.colour, 1)),
                                       double(channel(c.colour, 2)) },
                double(c.weight) });
        return out;
    }
    // A grid over the span the colours take on each axis, so a picture of
    // few tones is gathered as finely as a colourful one.
    const int cells = max_colours > 16 ? 64 : 32;
    std::array<int, 3> low { 255, 255, 255 }, high { 0, 0, 0 };
    for (const WeightedColour& c : colours) {
        for (int a = 0; a < 3; ++a) {
            low[std::size_t(a)] = std::min(low[std::size_t(a)], channel(c.colour, a));
            high[std::size_t(a)] = std::max(high[std::size_t(a)], channel(c.colour, a));
        }
    }
    std::array<std::array<std::uint16_t, 256>, 3> step {};
    for (std::size_t a = 0; a < 3; ++a) {
        for (int level = low[a]; level <= high[a]; ++level)
            step[a][std::size_t(level)]
                = std::uint16_t((level - low[a]) * cells / (high[a] - low[a] + 1));
    }
    const auto cell_of = [&step, cells](PackedColour colour) {
        return (std::size_t(step[0][std::size_t(channel(colour, 0))]) * std::size_t(cells)
                   + step[1][std::size_t(channel(colour, 1))])
            * std::size_t(cells)
            + step[2][std::size_t(channel(colour, 2))];
    };
    // Each occupied cell's point, numbered in the order the cells fill.
    constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::uint32_t> point_of_cell(std::size_t(cells * cells * cells), kEmpty);
    out.point_of_colour.reserve(colours.size());
    for (const WeightedColour& c : colours) {
        std::uint32_t& point = point_of_cell[cell_of(c.colour)];
        if (point == kEmpty) {
            point = std::uint32_t(out.points.size());
            out.points.push_back({ {}, 0 });
        }
        WeightedPoint& p = out.points[point];
        const double w = double(c.weight);
        p.weight += w;
        for (int a = 0; a < 3; ++a)
            p.at[std::size_t(a)] += w * channel(c.colour, a);
        out.point_of_colour.push_back(point);
    }
    for (WeightedPoint& p : out.points) {
        if (p.weight > 0) {
            for (double& level : p.at)
                level /= p.weight;
        }
    }
    return out;
}

} // namespace dotart
