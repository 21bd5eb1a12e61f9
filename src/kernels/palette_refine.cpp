#include "kernels/palette_refine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/colour.h"
#include "kernels/nearest_centres.h"

namespace dotart {

namespace {

using Point = Centre;

// The points as columns of floats, as the search's inner loop reads them,
// with their weights beside them.
struct PointColumns {
    LevelColumns at;
    std::vector<double> weight;

    explicit PointColumns(std::size_t count)
    {
        at.reserve(count);
        weight.reserve(count);
    }
    std::size_t size() const { return weight.size(); }
    void add(double red, double green, double blue, double w)
    {
        at.add(red, green, blue);
        weight.push_back(w);
    }
};

PointColumns columns_of(const std::vector<WeightedPoint>& points)
{
    PointColumns columns(points.size());
    for (const WeightedPoint& p : points)
        columns.add(p.at[0], p.at[1], p.at[2], p.weight);
    return columns;
}

PointColumns columns_of(const std::vector<WeightedColour>& colours)
{
    PointColumns columns(colours.size());
    for (const WeightedColour& c : colours)
        columns.add(
            channel(c.colour, 0), channel(c.colour, 1), channel(c.colour, 2), double(c.weight));
    return columns;
}

// OKLab of points, each at its nearest 8-bit levels.
LabColumns lab_of(const std::vector<Point>& points)
{
    const auto level = [](double v) { return std::uint32_t(std::clamp(v + 0.5, 0.0, 255.0)); };
    std::vector<std::uint32_t> packed;
    packed.reserve(points.size());
    for (const Point& p : points)
        packed.push_back(level(p[0]) << 16 | level(p[1]) << 8 | level(p[2]));
    return oklab_columns(packed);
}

double squared_distance(const Point& p, const Point& q)
{
    const double d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Per cluster: weight, sums and sums of squares along each axis.
struct ClusterMoments {
    double weight = 0;
    Point sum {};
    Point squares {};

    double error() const
    {
        double e = 0;
        for (std::size_t a = 0; a < 3; ++a)
            e += squares[a] - sum[a] * sum[a] / weight;
        return weight > 0 ? e : 0;
    }
};

// Moves each centre to the weighted mean of the points nearest to it, and
// again, while that still lowers the error and `rounds` lasts: the median
// cut's boxes are straight cuts, and a point near a cut is often nearer to
// the centre of the box next door. Returns the squared error of the last
// assignment.
double lloyd(const PointColumns& points, Clustering& c, int& rounds)
{
    // A round that lowers the error by less than this fraction is the last.
    constexpr double kEnough = 0.999;
    const std::size_t count = points.size(), k_count = c.centres.size();
    std::vector<float> distance(count);
    std::vector<std::uint32_t> nearest(count);
    std::vector<std::array<double, 4>> sums(k_count);
    double previous_error = std::numeric_limits<double>::infinity();
    while (rounds > 0) {
        --rounds;
        LevelColumns centres;
        for (const Centre& centre : c.centres)
            centres.add(centre[0], centre[1], centre[2]);
        nearest_centres(points.at, centres, nearest.data(), distance.data());
        std::fill(sums.begin(), sums.end(), std::array<double, 4> {});
        double error = 0;
        std::size_t moved = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t best = nearest[i];
            moved += best != c.owner[i];
            c.owner[i] = best;
            const double w = points.weight[i];
            std::array<double, 4>& sum = sums[best];
            sum[0] += w;
            sum[1] += w * points.at.r[i];
            sum[2] += w * points.at.g[i];
            sum[3] += w * points.at.b[i];
            error += w * distance[i];
        }
        for (std::size_t k = c.fixed; k < k_count; ++k) {
            if (sums[k][0] > 0)
                c.centres[k]
                    = { sums[k][1] / sums[k][0], sums[k][2] / sums[k][0], sums[k][3] / sums[k][0] };
        }
        if (moved == 0 || error > previous_error * kEnough)
            return error;
        previous_error = error;
    }
    return previous_error;
}

// The cost of losing each centre: about its weight times the squared
// distance to the nearest other centre, where its points would go.
std::vector<double> loss_costs(const Clustering& c, const std::vector<double>& weight)
{
    const std::size_t k_count = c.centres.size();
    std::vector<double> cost(k_count);
    for (std::size_t k = 0; k < k_count; ++k) {
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < k_count; ++j) {
            if (j != k)
                nearest = std::min(nearest, squared_distance(c.centres[k], c.centres[j]));
        }
        cost[k] = weight[k] * nearest;
    }
    return cost;
}

// The centre other than `keep` and the first `fixed` that is cheapest to
// lose; `keep` when there is none.
std::size_t cheapest_to_lose(const std::vector<double>& cost, std::size_t keep, std::size_t fixed)
{
    std::size_t cheapest = keep;
    for (std::size_t k = fixed; k < cost.size(); ++k) {
        if (k != keep && (cheapest == keep || cost[k] < cost[cheapest]))
            cheapest = k;
    }
    return cheapest;
}

// Lloyd's rounds stop in the nearest local minimum, where one centre may
// guard a few points that a neighbour could take over while a large cluster
// has one centre for two groups. Moves the centre that is cheapest to lose
// into the cluster with the largest error, split along its widest axis, and
// refines again; keeps the move only when the error drops. Returns the
// error of the clustering kept.
double move_idle_centres(const std::vector<WeightedPoint>& points, const PointColumns& columns,
    Clustering& c, double error, int& rounds)
{
    const std::size_t k_count = c.centres.size();
    if (k_count < 3 || k_count - c.fixed < 2)
        return error;
    std::vector<ClusterMoments> clusters(k_count);
    std::vector<double> weight(k_count);
    while (rounds > 0) {
        std::fill(clusters.begin(), clusters.end(), ClusterMoments {});
        for (std::size_t i = 0; i < points.size(); ++i) {
            ClusterMoments& m = clusters[c.owner[i]];
            const double w = points[i].weight;
            const Point& p = points[i].at;
            m.weight += w;
            for (std::size_t a = 0; a < 3; ++a) {
                m.sum[a] += w * p[a];
                m.squares[a] += w * p[a] * p[a];
            }
        }
        std::size_t worst = 0;
        for (std::size_t k = 0; k < k_count; ++k) {
            weight[k] = clusters[k].weight;
            if (clusters[k].error() > clusters[worst].error())
                worst = k;
        }
        const std::vector<double> cost = loss_costs(c, weight);
        const std::size_t cheapest = cheapest_to_lose(cost, worst, c.fixed);
        const ClusterMoments& m = clusters[worst];
        if (cheapest == worst || cost[cheapest] >= m.error())
            return error;
        std::size_t axis = 0;
        double widest = -1;
        for (std::size_t a = 0; a < 3; ++a) {
            const double spread = m.squares[a] - m.sum[a] * m.sum[a] / m.weight;
            if (spread > widest) {
                widest = spread;
                axis = a;
            }
        }
        const double step = std::sqrt(std::max(0.0, widest) / m.weight) / 2;
        Clustering trial = c;
        trial.centres[cheapest] = trial.centres[worst];
        trial.centres[cheapest][axis] += step;
        if (worst >= c.fixed) // a locked colour stays; the moved centre takes one side
            trial.centres[worst][axis] -= step;
        const double moved_error = lloyd(columns, trial, rounds);
        if (moved_error >= error)
            return error;
        c = std::move(trial);
        error = moved_error;
    }
    return error;
}

// The squared OKLab distance from each point to its centre, and the
// distance that all but 0.1 % of the points' weight stays within.
double tail_errors(const LabColumns& point_lab, const std::vector<double>& weight,
    const Clustering& c, std::vector<float>& errors)
{
    errors = squared_lab_errors(point_lab, lab_of(c.centres), c.owner);
    return std::sqrt(level_within(errors, weight, kTailShare));
}

// A clustering that is best for the squared error may still serve a small
// part of the picture badly when it lies apart from the rest: the one red
// thing in a green picture, or deep shadows (RGB distances undercount how
// different dark colours look). Gives the worst-served group of points a
// centre of its own, taken from the centre that is cheapest to lose, when
// that lowers the error of the worst-served 0.1 % of the weight (measured
// in OKLab, where equal distances look alike) by a clear step and costs
// little squared error. At most kTailMoves moves of kTailRounds rounds;
// returns whether any was kept.
bool guard_tail(const std::vector<WeightedPoint>& points, const PointColumns& columns,
    Clustering& c, double error)
{
    // Points at least this fraction of the tail's level are the tail.
    constexpr double kReach = 0.75;
    // A move must lower the tail's level by this fraction ...
    constexpr double kTailGain = 0.03;
    // ... and may raise the squared error by at most this fraction.
    constexpr double kErrorCost = 0.02;
    const std::size_t k_count = c.centres.size();
    if (k_count < 2 || k_count == c.fixed)
        return false;
    std::vector<Point> at;
    at.reserve(points.size());
    for (const WeightedPoint& p : points)
        at.push_back(p.at);
    const LabColumns point_lab = lab_of(at);
    std::vector<float> errors, trial_errors;
    double tail = tail_errors(point_lab, columns.weight, c, errors);
    bool moved = false;
    for (int move = 0; move < kTailMoves; ++move) {
        // The cluster that holds most of the tail's weight, and the mean of
        // its tail points.
        const float reach = float(tail * kReach * tail * kReach);
        std::vector<double> tail_weight(k_count, 0), weight(k_count, 0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            weight[c.owner[i]] += points[i].weight;
            if (errors[i] >= reach)
                tail_weight[c.owner[i]] += points[i].weight;
        }
        const std::size_t served = std::size_t(
            std::max_element(tail_weight.begin(), tail_weight.end()) - tail_weight.begin());
        double w = 0;
        Point mean {};
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (errors[i] >= reach && c.owner[i] == served) {
                w += points[i].weight;
                for (std::size_t a = 0; a < 3; ++a)
                    mean[a] += points[i].weight * points[i].at[a];
            }
        }
        if (!(w > 0))
            break;
        for (double& m : mean)
            m /= w;
        const std::size_t lost = cheapest_to_lose(loss_costs(c, weight), served, c.fixed);
        if (lost == served)
            break;
        Clustering trial = c;
        trial.centres[lost] = mean;
        int rounds = kTailRounds;
        const double trial_error = lloyd(columns, trial, rounds);
        const double trial_tail = tail_errors(point_lab, columns.weight, trial, trial_errors);
        if (!(trial_tail < tail * (1 - kTailGain) && trial_error <= error * (1 + kErrorCost)))
            break;
        c = std::move(trial);
        moved = true;
        error = trial_error;
        tail = trial_tail;
        errors.swap(trial_errors);
    }
    return moved;
}

} // namespace

std::vector<float> squared_lab_errors(
    const LabColumns& lab, const LabColumns& centre_lab, const std::vector<std::uint32_t>& owner)
{
    std::vector<float> errors(owner.size());
    for (std::size_t i = 0; i < owner.size(); ++i)
        errors[i] = lab.squared_distance(i, centre_lab, owner[i]);
    return errors;
}

double level_within(
    const std::vector<float>& values, const std::vector<double>& weight, double share)
{
    float largest = 0;
    double total = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        largest = std::max(largest, values[i]);
        total += weight[i];
    }
    if (!(largest > 0))
        return 0;
    constexpr int kBins = 4096;
    std::vector<double> bins(kBins, 0);
    const float scale = (kBins - 1) / largest;
    for (std::size_t i = 0; i < values.size(); ++i)
        bins[std::size_t(values[i] * scale)] += weight[i];
    double above = 0;
    for (int b = kBins - 1; b >= 0; --b) {
        above += bins[std::size_t(b)];
        if (above > total * share)
            return double(b) / scale;
    }
    return 0;
}

void refine(const std::vector<WeightedPoint>& points, Clustering& c)
{
    const PointColumns columns = columns_of(points);
    int rounds = kRefineRounds;
    double error = lloyd(columns, c, rounds);
    error = move_idle_centres(points, columns, c, error, rounds);
    // A kept tail move had only kTailRounds rounds to settle: it gets
    // what is left of the budget, and never less than that again.
    if (guard_tail(points, columns, c, error)) {
        rounds = std::max(rounds, kTailRounds);
        lloyd(columns, c, rounds);
    }
}

void polish(const std::vector<WeightedColour>& colours, std::vector<std::uint32_t> owner,
    std::vector<Centre>& centres, int rounds, std::size_t fixed)
{
    Clustering c { std::move(owner), std::move(centres), fixed };
    lloyd(columns_of(colours), c, rounds);
    centres = std::move(c.centres);
}

void polish_in_oklab(const std::vector<WeightedColour>& colours, std::vector<Centre>& centres,
    std::size_t fixed, int rounds)
{
    std::vector<std::uint32_t> packed;
    packed.reserve(colours.size());
    for (const WeightedColour& c : colours)
        packed.push_back(c.colour);
    const LabColumns lab = oklab_columns(packed);
    // Below this OKLab distance a colour counts as on its centre.
    constexpr double kNear = 0.002;
    const int squared_rounds = rounds * 2 / 3;
    std::vector<Centre> best_centres = centres;
    double best_error = std::numeric_limits<double>::infinity();
    std::vector<std::uint32_t> owner(colours.size(), std::uint32_t(-1));
    // Each round judges the centres it finds, and the last only judges.
    for (int round = 0; round <= rounds; ++round) {
        const bool by_distance = round >= squared_rounds;
        const LabColumns centre_lab = lab_of(centres);
        std::vector<std::array<double, 4>> sums(centres.size());
        std::size_t moved = 0;
        double error = 0;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            std::uint32_t best = 0;
            float best_distance = std::numeric_limits<float>::infinity();
            for (std::uint32_t k = 0; k < centres.size(); ++k) {
                const float d = lab.squared_distance(i, centre_lab, k);
                if (d < best_distance)
                    best = k, best_distance = d;
            }
            moved += best != owner[i];
            owner[i] = best;
            const double distance = std::sqrt(double(best_distance));
            error += double(colours[i].weight) * distance;
            // Weighed by 1 / distance, the mean is a step towards the point
            // of least summed distance (Weiszfeld's), the error judged here.
            const double w
                = double(colours[i].weight) / (by_distance ? std::max(distance, kNear) : 1.0);
            sums[best][0] += w;
            for (std::size_t a = 0; a < 3; ++a)
                sums[best][a + 1] += w * channel(colours[i].colour, int(a));
        }
        if (error < best_error)
            best_error = error, best_centres = centres;
        if (round == rounds)
            break;
        if (moved == 0 && !by_distance)
            round = std::max(round, squared_rounds - 1);
        for (std::size_t k = fixed; k < centres.size(); ++k) {
            if (sums[k][0] > 0)
                centres[k]
                    = { sums[k][1] / sums[k][0], sums[k][2] / sums[k][0], sums[k][3] / sums[k][0] };
        }
    }
    centres = std::move(best_centres);
}

} // namespace dotart
