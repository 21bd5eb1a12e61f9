/*
 * Reduces a weighted colour list by splitting it into boxes, each a contiguous range of one
 * working array that is sorted in place, range by range. Splitting goes on until there are enough
 * boxes or none holds two colours. Each box's weighted mean then replaces its colours, and a
 * lookup by colour puts the answers back in the caller's order.
 */
#include "textbook_median_cut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace dotart::bench {

namespace {

// Axis 0 is red, 1 green and 2 blue: for 0x102030, axis 1 shifts by 8 and gives 0x20.
int channel(PackedColour c, int axis)
{
    return int(c >> (16 - 8 * axis)) & 0xFF;
}

// The range is half-open, and `weight` is the sum of the weights inside it.
struct Box {
    std::size_t begin, end;
    std::uint64_t weight;
};

} // namespace

std::vector<PackedColour> textbook_median_cut(std::vector<WeightedColour> colours, int max_colours)
{
    const std::vector<WeightedColour> original = colours;
    std::vector<Box> boxes = { { 0, colours.size(), 0 } };
    for (const auto& c : colours)
        boxes[0].weight += c.weight;

    while (int(boxes.size()) < max_colours) {
        // The most populous box that still holds more than one colour.
        int pick = -1;
        for (int i = 0; i < int(boxes.size()); ++i) {
            if (boxes[i].end - boxes[i].begin > 1
                && (pick < 0 || boxes[i].weight > boxes[pick].weight))
                pick = i;
        }
        if (pick < 0)
            break;
        Box box = boxes[pick];
        int axis = 0, widest = -1;
        // `widest` starts below any real spread, so red is taken first and a later axis must be
        // strictly wider to replace it.
        for (int a = 0; a < 3; ++a) {
            int lo = 255, hi = 0;
            for (std::size_t i = box.begin; i < box.end; ++i) {
                lo = std::min(lo, channel(colours[i].colour, a));
                hi = std::max(hi, channel(colours[i].colour, a));
            }
            if (hi - lo > widest)
                widest = hi - lo, axis = a;
        }
        std::sort(colours.begin() + std::ptrdiff_t(box.begin),
            colours.begin() + std::ptrdiff_t(box.end),
            [axis](const WeightedColour& x, const WeightedColour& y) {
                return channel(x.colour, axis) < channel(y.colour, axis);
            });
        std::uint64_t half = 0;
        std::size_t cut = box.begin;
        // Stopping before the last colour keeps the right part non-empty. Weights 5, 3, 2 have
        // half 5: the first fits, 5 + 3 does not, so the cut falls after one colour.
        while (cut < box.end - 1 && half + colours[cut].weight <= box.weight / 2)
            half += colours[cut++].weight;
        // With weights 9 and 1 the first colour alone exceeds half; taking it anyway keeps the
        // left part from being empty.
        if (cut == box.begin)
            half += colours[cut++].weight;
        boxes[pick] = { box.begin, cut, half };
        boxes.push_back({ cut, box.end, box.weight - half });
    }

    std::unordered_map<PackedColour, PackedColour> mapped;
    for (const Box& box : boxes) {
        std::array<double, 3> sum {};
        double weight = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            for (int a = 0; a < 3; ++a)
                sum[a] += double(colours[i].weight) * channel(colours[i].colour, a);
            weight += double(colours[i].weight);
        }
        std::array<std::uint8_t, 3> mean {};
        for (int a = 0; a < 3; ++a)
            mean[a] = std::uint8_t(std::lround(sum[a] / weight));
        for (std::size_t i = box.begin; i < box.end; ++i)
            mapped[colours[i].colour] = pack_rgb(mean[0], mean[1], mean[2]);
    }
    std::vector<PackedColour> result;
    result.reserve(original.size());
    // Sorting reordered `colours`, so the untouched copy supplies the input order.
    for (const auto& c : original)
        result.push_back(mapped[c.colour]);
    return result;
}

} // namespace dotart::bench
