#include "kernels/median_cut.h"
#include "core/failure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <queue>

#include "kernels/palette_refine.h"

namespace dotart {

namespace {

struct Moments {
    double weight = 0;
    std::array<double, 3> sum {};

    void add(const WeightedPoint& p)
    {
        weight += p.weight;
        for (std::size_t a = 0; a < 3; ++a)
            sum[a] += p.weight * p.at[a];
    }
    void add(const Moments& m)
    {
        weight += m.weight;
        for (std::size_t a = 0; a < 3; ++a)
            sum[a] += m.sum[a];
    }
    // |sum|^2 / weight: the squared error of a set is its sum of squares
    // minus this, so a cut that leaves the largest total of it is best.
    double spread() const
    {
        return weight > 0 ? (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight : 0;
    }
};

// The whole level a point lies in along `axis`.
int level_of(const WeightedPoint& p, int axis)
{
    return std::clamp(int(p.at[std::size_t(axis)]), 0, 255);
}

struct Cut {
    int axis = -1; // -1: the box cannot be cut
    int level = 0; // points at or below this level on `axis` go first
    double gain = 0; // how much the squared error drops
};

// Moments of points per level of each axis.
using LevelMoments = std::array<std::array<Moments, 256>, 3>;

// The cut that leaves the smallest summed squared error in the two halves.
// Minimising that error is maximising |S_left|^2 / W_left + |S_right|^2 /
// W_right, which a sweep over the levels of each axis finds from per-level
// moments, gathered for all three axes in one pass over the box's points,
// `order[begin, end)`. `levels` is all zeros, and is left so: only the
// levels the box spans are filled, swept and cleared.
Cut best_cut(const std::vector<WeightedPoint>& points, const std::vector<std::uint32_t>& order,
    std::size_t begin, std::size_t end, LevelMoments& levels)
{
    std::array<int, 3> low { 255, 255, 255 }, high { 0, 0, 0 };
    for (std::size_t i = begin; i < end; ++i) {
        const WeightedPoint& p = points[order[i]];
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const int at = level_of(p, int(axis));
            levels[axis][std::size_t(at)].add(p);
            low[axis] = std::min(low[axis], at);
            high[axis] = std::max(high[axis], at);
        }
    }
    Cut best;
    double best_score = -1, whole = 0;
    for (std::size_t axis = 0; axis < 3 && low[axis] <= high[axis]; ++axis) {
        const auto first = levels[axis].begin() + low[axis];
        const auto last = levels[axis].begin() + high[axis] + 1;
        Moments total;
        for (auto m = first; m != last; ++m)
            total.add(*m);
        whole = total.spread();
        Moments left;
        for (auto m = first; m != last; ++m) {
            if (m->weight == 0)
                continue;
            left.add(*m);
            Moments right;
            right.weight = total.weight - left.weight;
            if (right.weight <= 0)
                break;
            for (std::size_t a = 0; a < 3; ++a)
                right.sum[a] = total.sum[a] - left.sum[a];
            const double score = left.spread() + right.spread();
            if (score > best_score) {
                best_score = score;
                best.axis = int(axis);
                best.level = int(m - levels[axis].begin());
            }
        }
        std::fill(first, last, Moments {});
    }
    best.gain = best.axis < 0 ? 0 : best_score - whole;
    return best;
}

struct Box {
    std::size_t begin, end; // range of the order array
    Cut cut; // its best cut
};

// Cuts the points into at most `count` boxes; each box's points are owned
// by its centre, the box's weighted mean.
Clustering cut_boxes(const std::vector<WeightedPoint>& points, int count)
{
    std::vector<std::uint32_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::uint32_t(i);
    const auto by_gain = [](const Box& a, const Box& b) { return a.cut.gain < b.cut.gain; };
    std::priority_queue<Box, std::vector<Box>, decltype(by_gain)> open(by_gain);
    std::vector<Box> done;
    LevelMoments levels {};
    const auto add = [&](std::size_t begin, std::size_t end) {
        const Cut cut = best_cut(points, order, begin, end, levels);
        if (cut.axis < 0)
            done.push_back({ begin, end, cut });
        else
            open.push({ begin, end, cut });
    };
    add(0, points.size());
    while (!open.empty() && open.size() + done.size() < std::size_t(count)) {
        const Box box = open.top();
        open.pop();
        const auto middle = std::partition(order.begin() + std::ptrdiff_t(box.begin),
            order.begin() + std::ptrdiff_t(box.end),
            [&](std::uint32_t i) { return level_of(points[i], box.cut.axis) <= box.cut.level; });
        const std::size_t m = std::size_t(middle - order.begin());
        add(box.begin, m);
        add(m, box.end);
    }
    for (; !open.empty(); open.pop())
        done.push_back(open.top());
    Clustering out { std::vector<std::uint32_t>(points.size()), {} };
    for (const Box& box : done) {
        Moments m;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            m.add(points[order[i]]);
            out.owner[order[i]] = std::uint32_t(out.centres.size());
        }
        out.centres.push_back({ m.sum[0] / m.weight, m.sum[1] / m.weight, m.sum[2] / m.weight });
    }
    return out;
}

} // namespace

std::vector<PackedColour> median_cut(const std::vector<WeightedColour>& colours, int max_colours)
{
    if (max_colours < 1)
        fail(ErrorKind::bad_settings, "max_colours must be at least 1");
    std::vector<PackedColour> palette;
    if (colours.size() <= std::size_t(max_colours)) {
        for (const WeightedColour& c : colours)
            palette.push_back(c.colour);
        return palette;
    }
    const ColourPoints points = colour_points(colours, max_colours);
    Clustering clustering = cut_boxes(points.points, max_colours);
    refine(points.points, clustering);
    if (!points.point_of_colour.empty()) {
        std::vector<std::uint32_t> owner(colours.size());
        for (std::size_t i = 0; i < colours.size(); ++i)
            owner[i] = clustering.owner[points.point_of_colour[i]];
        polish(colours, std::move(owner), clustering.centres, kPolishRounds);
    }
    for (const auto& centre : clustering.centres) {
        std::array<std::uint8_t, 3> level {};
        for (std::size_t a = 0; a < 3; ++a)
            level[a] = std::uint8_t(std::clamp(std::floor(centre[a] + 0.5), 0.0, 255.0));
        palette.push_back(pack_rgb(level[0], level[1], level[2]));
    }
    return palette;
}

} // namespace dotart
