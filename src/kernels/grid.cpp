#include "kernels/grid.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "core/new_picture.h"

namespace dotart {

namespace {

// A local maximum of an edge profile, placed between pixels to a fraction
// of a pixel by the parabola through it and its neighbours.
struct Peak {
    double at = 0;
    double height = 0;
};

std::vector<Peak> peaks_of(const std::vector<double>& profile)
{
    const int n = int(profile.size());
    auto level = [&](int i) { return i >= 1 && i < n ? profile[std::size_t(i)] : 0.0; };
    std::vector<Peak> peaks;
    for (int i = 1; i < n; ++i) {
        const double left = level(i - 1), here = level(i), right = level(i + 1);
        if (here <= 0 || here <= left || here < right)
            continue;
        const double curve = left - 2 * here + right;
        const double offset = curve < 0 ? 0.5 * (left - right) / curve : 0.0;
        peaks.push_back({ i + offset, here });
    }
    if (peaks.empty())
        return peaks;
    // JPEG ringing and noise make many small peaks; the cells' edges are the
    // tall ones. The strongest edges count alike, so that a few very long
    // edges do not outvote all the others.
    std::vector<double> heights;
    for (const Peak& peak : peaks)
        heights.push_back(peak.height);
    std::sort(heights.begin(), heights.end());
    const double tall = heights[heights.size() * 9 / 10];
    std::erase_if(peaks, [&](const Peak& peak) { return peak.height < 0.05 * tall; });
    for (Peak& peak : peaks)
        peak.height = std::min(peak.height, tall);
    // The period search costs peaks x candidate spacings; a thousand edges
    // settle any spacing.
    constexpr std::size_t kMostPeaks = 1024;
    if (peaks.size() > kMostPeaks) {
        std::nth_element(peaks.begin(), peaks.begin() + kMostPeaks, peaks.end(),
            [](const Peak& a, const Peak& b) { return a.height > b.height; });
        peaks.resize(kMostPeaks);
    }
    return peaks;
}

// How well the peaks line up with some grid of spacing `cell`: the length of
// the weighted mean of their phases as unit vectors, 1 when every edge lies
// on the grid and near 0 for edges at random. `phase` receives the offset of
// the grid's lines, 0 <= phase < cell.
double coherence(const std::vector<Peak>& peaks, double cell, double* phase = nullptr)
{
    std::complex<double> sum;
    double weight = 0;
    const double turn = 2 * std::numbers::pi / cell;
    for (const Peak& peak : peaks) {
        sum += std::polar(peak.height, turn * peak.at);
        weight += peak.height;
    }
    if (phase) {
        const double angle = std::arg(sum);
        *phase = std::fmod(angle / turn + cell, cell);
    }
    return weight > 0 ? std::abs(sum) / weight : 0.0;
}

// The spacings the peaks might follow, longest first: the most coherent
// ones that are local peaks of coherence. The true spacing's halves and
// thirds are as coherent as it is, its doubles are not; which one is the
// grid the picture decides (see find_lines). None when no spacing is
// clearly coherent.
std::vector<double> spacings_of(const std::vector<Peak>& peaks, int length)
{
    constexpr double kShortest = 2; // a 1-pixel cell is the picture itself
    const double longest = length / 8.0; // pixel art of fewer cells looks like nothing
    struct Sample {
        double cell, score;
    };
    std::vector<Sample> samples;
    // Steps small enough that the grid slips by at most a tenth of a cell
    // over the whole side between two candidates.
    for (double cell = kShortest; cell <= longest;
         cell += std::max(1e-4, 0.1 * cell * cell / length))
        samples.push_back({ cell, coherence(peaks, cell) });
    double best = 0;
    for (const Sample& sample : samples)
        best = std::max(best, sample.score);
    constexpr double kLeastCoherence = 0.4;
    std::vector<Sample> maxima;
    for (std::size_t i = 0; i < samples.size() && best >= kLeastCoherence; ++i) {
        const double score = samples[i].score;
        if (score >= 0.6 * best && (i == 0 || score >= samples[i - 1].score)
            && (i + 1 == samples.size() || score >= samples[i + 1].score))
            maxima.push_back(samples[i]);
    }
    constexpr std::size_t kMostCandidates = 8;
    std::sort(maxima.begin(), maxima.end(),
        [](const Sample& a, const Sample& b) { return a.score > b.score; });
    if (maxima.size() > kMostCandidates)
        maxima.resize(kMostCandidates);
    std::vector<double> cells;
    for (const Sample& sample : maxima)
        cells.push_back(sample.cell);
    std::sort(cells.begin(), cells.end(), std::greater<>());
    return cells;
}

// How much more of the picture's change lies on the lines (within a quarter
// cell of them, for blur) than chance would put there, from 0 to 1: 1 for
// enlarged pixel art, whose cells are flat, and near 0 for a photograph,
// whose change is everywhere, even where JPEG's 8-pixel blocks or its
// halved colour make it a little regular.
double flatness(const std::vector<double>& profile, double phase, double cell)
{
    const int reach = int(cell / 4);
    double on = 0, all = 0;
    std::vector<bool> near(profile.size(), false);
    for (double at = phase - std::floor(phase / cell) * cell; at < double(profile.size());
         at += cell) {
        const int line = int(std::lround(at));
        for (int i = std::max(1, line - reach); i <= line + reach && i < int(profile.size()); ++i)
            near[std::size_t(i)] = true;
    }
    double covered = 0;
    for (std::size_t i = 1; i < profile.size(); ++i) {
        all += profile[i];
        if (near[i]) {
            on += profile[i];
            ++covered;
        }
    }
    const double chance = covered / double(std::max<std::size_t>(1, profile.size() - 1));
    if (all <= 0 || chance >= 1)
        return 0;
    return std::max(0.0, (on / all - chance) / (1 - chance));
}

// The grid's offset and, unless `keep_cell`, its spacing, fitted by
// weighted least squares to the peaks that lie near its lines, within a
// tolerance that narrows as the fit improves.
void fit_lines(const std::vector<Peak>& peaks, double& phase, double& cell, bool keep_cell)
{
    for (const double tolerance : { 0.3, 0.25, 0.2, 0.15 }) {
        double sw = 0, sk = 0, se = 0, skk = 0, ske = 0;
        for (const Peak& peak : peaks) {
            const double k = std::round((peak.at - phase) / cell);
            if (std::abs(peak.at - (phase + k * cell)) > tolerance * cell)
                continue;
            const double w = peak.height;
            sw += w;
            sk += w * k;
            se += w * peak.at;
            skk += w * k * k;
            ske += w * k * peak.at;
        }
        if (sw <= 0)
            return;
        const double spread = sw * skk - sk * sk;
        if (!keep_cell && spread > 1e-9 * sw * sw) {
            cell = (sw * ske - sk * se) / spread;
            phase = (se - cell * sk) / sw;
        } else {
            phase = (se - cell * sk) / sw;
        }
    }
}

// The tallest peak within `reach` of `at`, if any.
const Peak* tallest_near(const std::vector<Peak>& sorted, double at, double reach)
{
    auto first = std::lower_bound(sorted.begin(), sorted.end(), at - reach,
        [](const Peak& peak, double x) { return peak.at < x; });
    const Peak* tallest = nullptr;
    for (auto it = first; it != sorted.end() && it->at <= at + reach; ++it) {
        if (!tallest || it->height > tallest->height)
            tallest = &*it;
    }
    return tallest;
}

// Adds to the projections of how much the picture changes from one column
// to the next (and one row to the next), summed over its channels.
void add_edge_profiles(
    const Picture& picture, std::vector<double>& across, std::vector<double>& down)
{
    const int w = picture.width(), h = picture.height(), n = picture.channels();
    std::vector<std::uint64_t> column_sum(std::size_t(w), 0);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = picture.row(y);
        const std::uint8_t* above = y > 0 ? picture.row(y - 1) : nullptr;
        std::uint64_t row_sum = 0;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < n; ++c) {
                const int here = row[x * n + c];
                if (x > 0)
                    column_sum[std::size_t(x)]
                        += std::uint64_t(std::abs(here - row[(x - 1) * n + c]));
                if (above)
                    row_sum += std::uint64_t(std::abs(here - above[x * n + c]));
            }
        }
        down[std::size_t(y)] += double(row_sum);
    }
    for (int x = 0; x < w; ++x)
        across[std::size_t(x)] += double(column_sum[std::size_t(x)]);
}

// The middle half of a cell of `length` pixels: what is left after a
// quarter is taken from each end, and never nothing.
int margin_of(int length)
{
    return std::min(int(std::lround(length * 0.25)), (length - 1) / 2);
}

// One grid fitted to an edge profile: its lines' offset and spacing, and
// how flat its cells are (see flatness).
struct Fit {
    double phase = 0, cell = 0, flatness = 0;
};

// The grid of about `spacing` that the peaks follow; with `keep_cell` its
// spacing is exactly that.
Fit fit_grid(const std::vector<Peak>& peaks, const std::vector<double>& profile, double spacing,
    bool keep_cell)
{
    Fit result { 0, spacing, 0 };
    if (!peaks.empty()) {
        coherence(peaks, spacing, &result.phase);
        fit_lines(peaks, result.phase, result.cell, keep_cell);
    }
    result.flatness = flatness(profile, result.phase, result.cell);
    return result;
}

// The grid of the spacing the profile shows, if it clearly shows one.
std::optional<Fit> find_spacing(const std::vector<Peak>& peaks, const std::vector<double>& profile)
{
    const int length = int(profile.size());
    // The spacing whose cells are flattest; but a half or a third of the
    // true spacing puts every true line on a line too (and more lines
    // where nothing changes), so a whole multiple of it among the
    // candidates that is about as flat is the grid.
    std::vector<Fit> fits;
    for (const double spacing : spacings_of(peaks, length))
        fits.push_back(fit_grid(peaks, profile, spacing, false));
    const auto flattest = std::max_element(fits.begin(), fits.end(),
        [](const Fit& a, const Fit& b) { return a.flatness < b.flatness; });
    constexpr double kLeastFlatness = 0.35;
    if (flattest == fits.end() || flattest->flatness < kLeastFlatness)
        return std::nullopt;
    const auto multiple_of = [](const Fit& a, const Fit& b) {
        const double times = a.cell / b.cell;
        return times > 1.5 && std::abs(times - std::round(times)) < 0.05 * times;
    };
    Fit chosen = *flattest;
    for (const Fit& f : fits) {
        if (multiple_of(f, *flattest) && f.flatness >= 0.9 * flattest->flatness
            && f.cell > chosen.cell)
            chosen = f;
    }
    // The true spacing of a faint texture can be less coherent than its
    // half, and no candidate: its double is tried too, and taken when
    // clearly flatter. (Art drawn with doubled pixels is as flat at twice
    // its spacing, and keeps its own.)
    const Fit doubled = fit_grid(peaks, profile, 2 * chosen.cell, false);
    if (2 * chosen.cell <= length / 8.0 && multiple_of(doubled, chosen)
        && doubled.flatness > chosen.flatness + 0.01)
        chosen = doubled;
    return chosen;
}

// The boundaries of the cells of a side of `length` pixels, from 0 to
// `length`, on the lines of the grid of offset `phase` and spacing `cell`.
std::vector<int> lines_at_edges(std::vector<Peak> peaks, int length, double phase, double cell)
{
    // Each line moves to the tallest edge near where the fit puts it: the
    // cells of generated pictures are uneven, and edges of blurred ones are
    // found to a fraction of a pixel. A line without an edge near it
    // separates cells of one colour, and stays where it is.
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.at < b.at; });
    std::vector<int> lines { 0 };
    const double first = phase - std::floor(phase / cell) * cell;
    for (double at = first; at < length; at += cell) {
        double line = at;
        if (const Peak* edge = tallest_near(peaks, at, 0.25 * cell))
            line = edge->at;
        const int boundary = int(std::lround(line));
        // A sliver of less than half a cell at either end, or between two
        // lines that drifted together, joins its neighbour.
        if (boundary - lines.back() < std::max(1.0, 0.5 * cell) || length - boundary < 0.5 * cell)
            continue;
        lines.push_back(boundary);
    }
    lines.push_back(length);
    return lines;
}

// The boundaries along one side of `length` pixels from its edge profile
// (profile[i] is how much the picture changes between pixels i - 1 and i;
// profile[0] is unused). With `cell` above 0 the spacing is that and only
// the lines' offset is found; otherwise the spacing too. Nothing when the
// profile shows no regular spacing.
std::optional<std::vector<int>> find_lines(
    const std::vector<double>& profile, double cell, double* fitted_cell)
{
    std::vector<Peak> peaks = peaks_of(profile);
    const std::optional<Fit> chosen
        = cell > 0 ? fit_grid(peaks, profile, cell, true) : find_spacing(peaks, profile);
    if (!chosen)
        return std::nullopt;
    if (fitted_cell)
        *fitted_cell = chosen->cell;
    return lines_at_edges(std::move(peaks), int(profile.size()), chosen->phase, chosen->cell);
}

} // namespace

std::optional<CellGrid> find_grid(const Picture& picture, const GridSettings& settings)
{
    EdgeProfiles profiles;
    profiles.add(picture);
    return profiles.grid(settings);
}

void EdgeProfiles::add(const Picture& picture)
{
    if (across_.empty()) {
        across_.assign(std::size_t(picture.width()), 0.0);
        down_.assign(std::size_t(picture.height()), 0.0);
    }
    add_edge_profiles(picture, across_, down_);
}

std::optional<CellGrid> EdgeProfiles::grid(const GridSettings& settings) const
{
    const std::vector<double>&across = across_, &down = down_;
    const bool fixed = settings.kind == GridSettings::Kind::fixed;
    CellGrid grid;
    std::optional<std::vector<int>> columns
        = find_lines(across, fixed ? settings.cell_width : 0.0, &grid.cell_width);
    std::optional<std::vector<int>> rows
        = find_lines(down, fixed ? settings.cell_height : 0.0, &grid.cell_height);
    // A side whose edges are too few to show a spacing (a sprite sheet one
    // cell tall, say) takes the other side's.
    if (columns && !rows)
        rows = find_lines(down, grid.cell_width, &grid.cell_height);
    else if (rows && !columns)
        columns = find_lines(across, grid.cell_height, &grid.cell_width);
    if (!columns || !rows)
        return std::nullopt;
    grid.columns = std::move(*columns);
    grid.rows = std::move(*rows);
    return grid;
}

Picture sample_cells(const Picture& picture, const CellGrid& grid)
{
    const int n = picture.channels();
    Picture cells = new_picture(grid.cells_across(), grid.cells_down(), n);
    std::vector<std::uint8_t> levels;
    for (int cy = 0; cy < cells.height(); ++cy) {
        const int top = grid.rows[std::size_t(cy)], bottom = grid.rows[std::size_t(cy) + 1];
        const int my = margin_of(bottom - top);
        std::uint8_t* out = cells.row(cy);
        for (int cx = 0; cx < cells.width(); ++cx) {
            const int left = grid.columns[std::size_t(cx)];
            const int right = grid.columns[std::size_t(cx) + 1];
            const int mx = margin_of(right - left);
            for (int c = 0; c < n; ++c) {
                levels.clear();
                for (int y = top + my; y < bottom - my; ++y) {
                    const std::uint8_t* row = picture.row(y);
                    for (int x = left + mx; x < right - mx; ++x)
                        levels.push_back(row[x * n + c]);
                }
                auto middle = levels.begin() + std::ptrdiff_t(levels.size() / 2);
                std::nth_element(levels.begin(), middle, levels.end());
                out[cx * n + c] = *middle;
            }
        }
    }
    return cells;
}

} // namespace dotart
