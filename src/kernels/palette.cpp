#include "kernels/palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <queue>
#include <stdexcept>

namespace dotart {

namespace {

constexpr int channel(PackedColour colour, int axis)
{
    return int(colour >> (16 - 8 * axis)) & 0xFF;
}

// Open-addressing map from a packed colour to its number, one 64-bit entry
// per slot (colour + 1 above, number below; 0 is empty) so a look-up touches
// one cache line. It doubles when half full, so memory follows the number of
// distinct colours.
class ColourIndex {
public:
    ColourIndex() { entries_.assign(1024, 0); }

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

// Replaces each pixel of the RGB picture by the number of its colour (24
// bits over the three bytes: there are never more than 2^24 colours) and
// returns the colours with their weights, in order of first occurrence. In
// an RGBA picture the transparent pixels are skipped and left as they are.
std::vector<WeightedColour> number_colours(Picture& rgb,
    const std::vector<std::uint32_t>& column_weight, const std::vector<std::uint32_t>& row_weight)
{
    const int channels = rgb.channels();
    if (channels != 3 && channels != 4)
        throw std::invalid_argument("the palette needs an RGB or RGBA picture");
    std::vector<WeightedColour> colours;
    ColourIndex index;
    for (int y = 0; y < rgb.height(); ++y) {
        std::uint8_t* p = rgb.row(y);
        PackedColour previous = 0xFFFFFFFFu;
        std::uint32_t number = 0;
        for (int x = 0; x < rgb.width(); ++x, p += channels) {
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
            p[0] = std::uint8_t(number >> 16), p[1] = std::uint8_t(number >> 8),
            p[2] = std::uint8_t(number);
        }
    }
    return colours;
}

struct Box {
    std::size_t begin, end; // range of the colour array
    double gain; // how much cutting it lowers the error
    int axis, level; // where to cut it
};

struct Moments {
    double weight = 0;
    std::array<double, 3> sum {};

    void add(PackedColour colour, double w)
    {
        weight += w;
        for (int a = 0; a < 3; ++a)
            sum[a] += w * channel(colour, a);
    }
    // |sum|^2 / weight: the squared error of a set is its sum of squares
    // minus this, so a cut that leaves the largest total of it is best.
    double spread() const
    {
        return weight > 0 ? (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight : 0;
    }
};

Moments moments_of(const std::vector<WeightedColour>& colours, std::size_t begin, std::size_t end)
{
    Moments m;
    for (std::size_t i = begin; i < end; ++i)
        m.add(colours[i].colour, double(colours[i].weight));
    return m;
}

// Cuts the box so the two halves' summed squared error is smallest. Minimising
// that error is maximising |S_left|^2 / W_left + |S_right|^2 / W_right, which
// a sweep over the 256 levels of each axis finds from per-level moments.
// Returns the end of the first half, or box.begin when the box is one colour.
struct Cut {
    int axis = -1; // -1: the box cannot be cut
    int level = 0; // colours at or below this level on `axis` go first
    double gain = 0; // how much the squared error drops
};

Cut best_cut(const std::vector<WeightedColour>& colours, std::size_t begin, std::size_t end)
{
    Cut best;
    double best_score = -1, whole = 0;
    for (int axis = 0; axis < 3; ++axis) {
        std::array<Moments, 256> level {};
        for (std::size_t i = begin; i < end; ++i)
            level[channel(colours[i].colour, axis)].add(
                colours[i].colour, double(colours[i].weight));
        Moments total;
        for (const Moments& m : level) {
            total.weight += m.weight;
            for (int a = 0; a < 3; ++a)
                total.sum[a] += m.sum[a];
        }
        whole = total.spread();
        Moments left;
        for (int cut = 0; cut < 255; ++cut) {
            if (level[cut].weight == 0)
                continue;
            left.weight += level[cut].weight;
            for (int a = 0; a < 3; ++a)
                left.sum[a] += level[cut].sum[a];
            Moments right;
            right.weight = total.weight - left.weight;
            if (right.weight <= 0)
                break;
            for (int a = 0; a < 3; ++a)
                right.sum[a] = total.sum[a] - left.sum[a];
            const double score = left.spread() + right.spread();
            if (score > best_score) {
                best_score = score;
                best.axis = axis;
                best.level = cut;
            }
        }
    }
    best.gain = best.axis < 0 ? 0 : best_score - whole;
    return best;
}

using Point = std::array<double, 3>;

double squared_distance(const Point& p, const Point& q)
{
    const double d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

Point point_of(PackedColour colour)
{
    return { double(channel(colour, 0)), double(channel(colour, 1)), double(channel(colour, 2)) };
}

// The weighted colours, the centres, and for each colour the centre it
// belongs to: what the refinement below works on.
struct Clustering {
    const std::vector<WeightedColour>& colours;
    std::vector<std::uint32_t> owner;
    std::vector<Point> centres;
};

// Per cluster: weight, sums and sums of squares along each axis.
struct ClusterMoments {
    double weight = 0;
    Point sum {};
    Point squares {};

    double error() const
    {
        double e = 0;
        for (int a = 0; a < 3; ++a)
            e += squares[a] - sum[a] * sum[a] / weight;
        return weight > 0 ? e : 0;
    }
};

// Moves each centre to the weighted mean of the colours nearest to it, and
// again, while that still lowers the error: the median cut's boxes are
// straight cuts, and a colour near a cut is often nearer to the centre of
// the box next door. A centre at least twice as far from a colour's own
// centre as the colour is cannot be nearer to the colour, so each colour
// looks only at the few centres around its own. Returns the squared error
// of the last assignment.
double refine_centres(Clustering& c)
{
    constexpr int kMaxRounds = 100;
    // A round that lowers the error by less than this fraction is the last.
    constexpr double kEnough = 0.9999;
    const std::size_t k_count = c.centres.size();
    std::vector<std::array<double, 4>> sums(k_count);
    // For each centre, the others nearest first: (squared distance, index).
    std::vector<std::vector<std::pair<double, std::uint32_t>>> around(k_count);
    double previous_error = std::numeric_limits<double>::infinity();
    for (int round = 0; round < kMaxRounds; ++round) {
        for (std::size_t k = 0; k < k_count; ++k) {
            around[k].clear();
            for (std::size_t j = 0; j < k_count; ++j) {
                if (j != k)
                    around[k].emplace_back(
                        squared_distance(c.centres[k], c.centres[j]), std::uint32_t(j));
            }
            std::sort(around[k].begin(), around[k].end());
        }
        std::fill(sums.begin(), sums.end(), std::array<double, 4> {});
        double error = 0;
        std::size_t moved = 0;
        for (std::size_t i = 0; i < c.colours.size(); ++i) {
            const Point point = point_of(c.colours[i].colour);
            const std::uint32_t own = c.owner[i];
            std::uint32_t best = own;
            double best_distance = squared_distance(point, c.centres[own]);
            const double reach = 4 * best_distance;
            for (const auto& [apart, j] : around[own]) {
                if (apart >= reach)
                    break;
                const double d = squared_distance(point, c.centres[j]);
                if (d < best_distance) {
                    best_distance = d;
                    best = j;
                }
            }
            moved += best != own;
            c.owner[i] = best;
            const double w = double(c.colours[i].weight);
            sums[best][0] += w;
            for (int a = 0; a < 3; ++a)
                sums[best][std::size_t(a) + 1] += w * point[std::size_t(a)];
            error += best_distance * w;
        }
        for (std::size_t k = 0; k < k_count; ++k) {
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

// Refinement stops in the nearest local minimum, where one centre may guard
// a few colours that a neighbour could take over while a large cluster has
// one centre for two groups. Moves the centre that is cheapest to lose into
// the cluster with the largest error, split along its widest axis, and
// refines again; keeps the move only when the error drops.
void move_idle_centres(Clustering& c, double error)
{
    constexpr int kMaxMoves = 8;
    const std::size_t k_count = c.centres.size();
    if (k_count < 3)
        return;
    for (int move = 0; move < kMaxMoves; ++move) {
        std::vector<ClusterMoments> clusters(k_count);
        for (std::size_t i = 0; i < c.colours.size(); ++i) {
            ClusterMoments& m = clusters[c.owner[i]];
            const double w = double(c.colours[i].weight);
            const Point p = point_of(c.colours[i].colour);
            m.weight += w;
            for (std::size_t a = 0; a < 3; ++a) {
                m.sum[a] += w * p[a];
                m.squares[a] += w * p[a] * p[a];
            }
        }
        std::size_t worst = 0;
        for (std::size_t k = 1; k < k_count; ++k) {
            if (clusters[k].error() > clusters[worst].error())
                worst = k;
        }
        // Losing a centre moves its colours to the nearest other centre at
        // a cost of about its weight times the squared distance between them.
        std::size_t cheapest = worst;
        double cheapest_cost = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < k_count; ++k) {
            if (k == worst)
                continue;
            double nearest = std::numeric_limits<double>::infinity();
            for (std::size_t j = 0; j < k_count; ++j) {
                if (j != k)
                    nearest = std::min(nearest, squared_distance(c.centres[k], c.centres[j]));
            }
            if (clusters[k].weight * nearest < cheapest_cost) {
                cheapest_cost = clusters[k].weight * nearest;
                cheapest = k;
            }
        }
        const ClusterMoments& m = clusters[worst];
        if (cheapest_cost >= m.error())
            return;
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
        const std::vector<Point> saved_centres = c.centres;
        const std::vector<std::uint32_t> saved_owner = c.owner;
        c.centres[cheapest] = c.centres[worst];
        c.centres[cheapest][axis] += step;
        c.centres[worst][axis] -= step;
        const double moved_error = refine_centres(c);
        if (moved_error >= error) {
            c.centres = saved_centres;
            c.owner = saved_owner;
            return;
        }
        error = moved_error;
    }
}

} // namespace

std::vector<WeightedColour> count_colours(const Picture& rgb,
    const std::vector<std::uint32_t>& column_weight, const std::vector<std::uint32_t>& row_weight)
{
    Picture numbered = rgb;
    return number_colours(numbered, column_weight, row_weight);
}

std::vector<PackedColour> median_cut(std::vector<WeightedColour> colours, int max_colours)
{
    if (max_colours < 1)
        throw std::invalid_argument("max_colours must be at least 1");
    std::vector<PackedColour> palette;
    if (colours.size() <= std::size_t(max_colours)) {
        for (const WeightedColour& c : colours)
            palette.push_back(c.colour);
        return palette;
    }

    const auto by_gain = [](const Box& a, const Box& b) { return a.gain < b.gain; };
    std::priority_queue<Box, std::vector<Box>, decltype(by_gain)> open(by_gain);
    std::vector<Box> done;
    const auto add = [&](std::size_t begin, std::size_t end) {
        const Cut cut = best_cut(colours, begin, end);
        (cut.axis < 0 ? done.push_back({ begin, end, 0, -1, 0 }),
            void()    : open.push({ begin, end, cut.gain, cut.axis, cut.level }));
    };
    add(0, colours.size());
    while (!open.empty() && open.size() + done.size() < std::size_t(max_colours)) {
        const Box box = open.top();
        open.pop();
        const auto middle = std::partition(colours.begin() + std::ptrdiff_t(box.begin),
            colours.begin() + std::ptrdiff_t(box.end),
            [&](const WeightedColour& c) { return channel(c.colour, box.axis) <= box.level; });
        const std::size_t m = std::size_t(middle - colours.begin());
        add(box.begin, m);
        add(m, box.end);
    }
    for (; !open.empty(); open.pop())
        done.push_back(open.top());
    Clustering clustering { colours, std::vector<std::uint32_t>(colours.size()), {} };
    for (const Box& box : done) {
        const Moments m = moments_of(colours, box.begin, box.end);
        std::fill(clustering.owner.begin() + std::ptrdiff_t(box.begin),
            clustering.owner.begin() + std::ptrdiff_t(box.end),
            std::uint32_t(clustering.centres.size()));
        clustering.centres.push_back(
            { m.sum[0] / m.weight, m.sum[1] / m.weight, m.sum[2] / m.weight });
    }
    move_idle_centres(clustering, refine_centres(clustering));
    for (const Point& centre : clustering.centres) {
        std::array<std::uint8_t, 3> level {};
        for (int a = 0; a < 3; ++a)
            level[a] = std::uint8_t(std::clamp(std::floor(centre[a] + 0.5), 0.0, 255.0));
        palette.push_back(pack_rgb(level[0], level[1], level[2]));
    }
    return palette;
}

int nearest_entry(const std::vector<PackedColour>& palette, PackedColour colour)
{
    int best = 0;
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

// OKLab of an 8-bit sRGB colour (Ottosson's matrices, on linear light).
std::array<float, 3> oklab(PackedColour colour)
{
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> table {};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            table[std::size_t(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    const double r = linear[std::size_t(channel(colour, 0))];
    const double g = linear[std::size_t(channel(colour, 1))];
    const double b = linear[std::size_t(channel(colour, 2))];
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return { float(0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s),
        float(1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s),
        float(0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s) };
}

} // namespace

PaletteMatch::PaletteMatch(std::vector<PackedColour> palette, ColourMetric metric)
    : palette_(std::move(palette))
    , metric_(metric)
{
    if (palette_.empty())
        throw std::invalid_argument("a palette needs at least one colour");
    if (metric_ == ColourMetric::oklab) {
        for (const PackedColour entry : palette_)
            lab_.push_back(oklab(entry));
    }
}

PackedColour PaletteMatch::nearest(PackedColour colour) const
{
    if (metric_ == ColourMetric::rgb)
        return palette_[std::size_t(nearest_entry(palette_, colour))];
    const std::array<float, 3> wanted = oklab(colour);
    std::size_t best = 0;
    float best_distance = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < lab_.size(); ++i) {
        float distance = 0;
        for (int a = 0; a < 3; ++a) {
            const float d = wanted[std::size_t(a)] - lab_[i][std::size_t(a)];
            distance += d * d;
        }
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return palette_[best];
}

namespace {

// Every pixel takes the palette entry nearest to its level plus the offset
// of a 4 x 4 Bayer pattern, spread over a step of the palette's spacing.
void dither_ordered(Picture& small, const Picture& original, const PaletteMatch& match)
{
    static constexpr int kBayer[4][4]
        = { { 0, 8, 2, 10 }, { 12, 4, 14, 6 }, { 3, 11, 1, 9 }, { 15, 7, 13, 5 } };
    // About the distance between neighbouring entries if they filled the cube.
    const double spread = 255.0 / std::max(1.0, std::cbrt(double(match.palette().size())));
    const int n = small.channels();
    for (int y = 0; y < small.height(); ++y) {
        const std::uint8_t* in = original.row(y);
        std::uint8_t* out = small.row(y);
        for (int x = 0; x < small.width(); ++x, in += n, out += n) {
            if (n == 4 && in[3] == 0)
                continue;
            const double offset = ((kBayer[y % 4][x % 4] + 0.5) / 16.0 - 0.5) * spread;
            PackedColour wanted = 0;
            for (int c = 0; c < 3; ++c)
                wanted = (wanted << 8)
                    | PackedColour(std::clamp(int(std::lround(in[c] + offset)), 0, 255));
            const PackedColour chosen = match.nearest(wanted);
            for (int c = 0; c < 3; ++c)
                out[c] = std::uint8_t(channel(chosen, c));
        }
    }
}

// Floyd-Steinberg error diffusion, left to right on every row: 7/16 of each
// pixel's error to the right, 3/16, 5/16 and 1/16 to the row below.
void dither_floyd_steinberg(Picture& small, const Picture& original, const PaletteMatch& match)
{
    const int n = small.channels();
    const std::size_t row_levels = std::size_t(small.width()) * 3;
    // Errors in sixteenths of a level, for this row and the next.
    std::vector<int> here(row_levels + 6, 0), below(row_levels + 6, 0);
    for (int y = 0; y < small.height(); ++y) {
        const std::uint8_t* in = original.row(y);
        std::uint8_t* out = small.row(y);
        std::fill(below.begin(), below.end(), 0);
        for (int x = 0; x < small.width(); ++x) {
            if (n == 4 && in[x * 4 + 3] == 0)
                continue;
            int wanted[3];
            PackedColour packed = 0;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = std::size_t(x) * 3 + std::size_t(c) + 3;
                wanted[c]
                    = std::clamp(in[x * n + c] + (here[i] + (here[i] >= 0 ? 8 : -8)) / 16, 0, 255);
                packed = (packed << 8) | PackedColour(wanted[c]);
            }
            const PackedColour chosen = match.nearest(packed);
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = std::size_t(x) * 3 + std::size_t(c) + 3;
                out[x * n + c] = std::uint8_t(channel(chosen, c));
                const int error = wanted[c] - channel(chosen, c);
                here[i + 3] += 7 * error;
                below[i - 3] += 3 * error;
                below[i] += 5 * error;
                below[i + 3] += error;
            }
        }
        std::swap(here, below);
    }
}

// Gives every pixel its palette colour. Without dithering the pixels hold
// the numbers of `colours` and each distinct colour looks up its entry once;
// with it they are looked up one by one from `original`.
void apply_palette(Picture& small, const Picture& original,
    const std::vector<WeightedColour>& colours, const PaletteMatch& match, Dither dither)
{
    if (dither == Dither::ordered)
        return dither_ordered(small, original, match);
    if (dither == Dither::floyd_steinberg)
        return dither_floyd_steinberg(small, original, match);
    std::vector<PackedColour> mapped(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        mapped[i] = match.nearest(colours[i].colour);
    const int n = small.channels();
    std::uint8_t* p = small.data();
    for (std::size_t i = 0; i < small.size_bytes(); i += std::size_t(n)) {
        if (n == 4 && p[i + 3] == 0)
            continue;
        const PackedColour colour
            = mapped[(std::uint32_t(p[i]) << 16) | (p[i + 1] << 8) | p[i + 2]];
        p[i] = std::uint8_t(colour >> 16), p[i + 1] = std::uint8_t(colour >> 8),
        p[i + 2] = std::uint8_t(colour);
    }
}

} // namespace

void quantize(Picture& rgb, const std::vector<std::uint32_t>& column_weight,
    const std::vector<std::uint32_t>& row_weight, int max_colours, Dither dither)
{
    // Dithering needs the colours themselves, which numbering replaces.
    const Picture original = dither == Dither::none ? Picture() : rgb;
    const std::vector<WeightedColour> colours = number_colours(rgb, column_weight, row_weight);
    if (colours.empty()) // every pixel transparent
        return;
    const PaletteMatch match(median_cut(colours, max_colours), ColourMetric::rgb);
    apply_palette(rgb, original, colours, match, dither);
}

void map_to_palette(Picture& small, const PaletteMatch& match, Dither dither)
{
    const Picture original = dither == Dither::none ? Picture() : small;
    // Weights do not matter here, only which colours there are.
    const std::vector<std::uint32_t> ones(std::size_t(std::max(small.width(), small.height())), 1);
    const std::vector<WeightedColour> colours = number_colours(small, ones, ones);
    apply_palette(small, original, colours, match, dither);
}

} // namespace dotart
