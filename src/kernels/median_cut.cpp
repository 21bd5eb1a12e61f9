#include "kernels/median_cut.h"
#include "core/failure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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

namespace {

Centre centre_of(PackedColour colour)
{
    return { double(channel(colour, 0)), double(channel(colour, 1)), double(channel(colour, 2)) };
}

double squared_gap(const Centre& p, const Centre& q)
{
    const double d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The boxes' centres with the locked ones in front: of `boxes`, the
// `locked.size()` that are cheapest to lose go, one at a time, each costing
// its weight times the squared distance to the nearest centre left (locked
// ones included). A box around a locked colour costs almost nothing and
// goes first; a locked colour the picture does not show takes the place of
// the least useful box.
std::vector<Centre> around_locked(const std::vector<WeightedPoint>& points, const Clustering& boxes,
    const std::vector<PackedColour>& locked, std::size_t keep)
{
    std::vector<double> weight(boxes.centres.size(), 0);
    for (std::size_t i = 0; i < points.size(); ++i)
        weight[boxes.owner[i]] += points[i].weight;
    std::vector<Centre> fixed;
    for (const PackedColour colour : locked)
        fixed.push_back(centre_of(colour));
    std::vector<std::size_t> left(boxes.centres.size());
    for (std::size_t k = 0; k < left.size(); ++k)
        left[k] = k;
    while (left.size() > keep) {
        std::size_t cheapest = 0;
        double cheapest_cost = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < left.size(); ++i) {
            const Centre& at = boxes.centres[left[i]];
            double nearest = std::numeric_limits<double>::infinity();
            for (const Centre& f : fixed)
                nearest = std::min(nearest, squared_gap(at, f));
            for (const std::size_t other : left) {
                if (other != left[i])
                    nearest = std::min(nearest, squared_gap(at, boxes.centres[other]));
            }
            const double cost = weight[left[i]] * nearest;
            if (cost < cheapest_cost)
                cheapest = i, cheapest_cost = cost;
        }
        left.erase(left.begin() + std::ptrdiff_t(cheapest));
    }
    for (const std::size_t k : left)
        fixed.push_back(boxes.centres[k]);
    return fixed;
}

PackedColour rounded(const Centre& centre)
{
    std::array<std::uint8_t, 3> level {};
    for (std::size_t a = 0; a < 3; ++a)
        level[a] = std::uint8_t(std::clamp(std::floor(centre[a] + 0.5), 0.0, 255.0));
    return pack_rgb(level[0], level[1], level[2]);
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
    for (const auto& centre : clustering.centres)
        palette.push_back(rounded(centre));
    return palette;
}

std::vector<PackedColour> median_cut(const std::vector<WeightedColour>& colours, int max_colours,
    const std::vector<PackedColour>& locked)
{
    if (locked.empty())
        return median_cut(colours, max_colours);
    if (max_colours < 1 || locked.size() > std::size_t(max_colours))
        fail(ErrorKind::bad_settings, "more locked colours than max_colours");
    std::vector<PackedColour> palette = locked;
    const auto is_locked = [&](PackedColour colour) {
        return std::find(locked.begin(), locked.end(), colour) != locked.end();
    };
    std::vector<PackedColour> others;
    for (const WeightedColour& c : colours) {
        if (!is_locked(c.colour))
            others.push_back(c.colour);
    }
    const std::size_t free = std::size_t(max_colours) - locked.size();
    if (others.size() <= free) {
        palette.insert(palette.end(), others.begin(), others.end());
        return palette;
    }
    if (free == 0)
        return palette;
    const ColourPoints points = colour_points(colours, max_colours);
    const Clustering boxes = cut_boxes(points.points, max_colours);
    Clustering clustering { std::vector<std::uint32_t>(points.points.size(), 0),
        around_locked(points.points, boxes, locked, std::min(free, boxes.centres.size())),
        locked.size() };
    refine(points.points, clustering);
    if (!points.point_of_colour.empty()) {
        std::vector<std::uint32_t> owner(colours.size());
        for (std::size_t i = 0; i < colours.size(); ++i)
            owner[i] = clustering.owner[points.point_of_colour[i]];
        polish(colours, std::move(owner), clustering.centres, kPolishRounds, locked.size());
    }
    if (colours.size() * clustering.centres.size() <= kOklabWork) {
        polish_in_oklab(colours, clustering.centres, locked.size(), kOklabRounds);
    } else {
        std::vector<WeightedColour> gathered;
        for (const WeightedPoint& p : points.points)
            gathered.push_back({ rounded(p.at), std::uint64_t(p.weight) });
        polish_in_oklab(gathered, clustering.centres, locked.size(), kOklabRounds);
    }
    // A free centre that rounds onto an entry already there would be a
    // colour chosen twice.
    for (std::size_t k = locked.size(); k < clustering.centres.size(); ++k) {
        const PackedColour colour = rounded(clustering.centres[k]);
        if (std::find(palette.begin(), palette.end(), colour) == palette.end())
            palette.push_back(colour);
    }
    return palette;
}

} // namespace dotart
