#include "kernels/palette_dither.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/colour.h"

namespace dotart {

namespace {

using Lab = std::array<float, 3>;
// In error diffusion a difference of colour (a, b) counts twice one of
// lightness when the nearest entry is sought, and three quarters of the
// colour error is carried on: lightness is what dithering should trade.
constexpr float kDiffusionColourWeight = 2;
constexpr float kColourErrorCarried = 0.75f;

// The palette in OKLab, searched whole: a dithered picture is one pixel a
// block, and a palette at most 256 entries.
class LabPalette {
public:
    explicit LabPalette(const std::vector<PackedColour>& palette)
        : palette_(palette)
    {
        for (const PackedColour colour : palette)
            lab_.push_back(oklab(std::uint8_t(channel(colour, 0)), std::uint8_t(channel(colour, 1)),
                std::uint8_t(channel(colour, 2))));
    }

    // The entry nearest to `lab`, a difference in colour (a, b) counting
    // `colour_weight` times a difference in lightness; with `keep_hue`, only
    // among entries of about that hue (same_hue) and `always`. Ties go to
    // the earlier entry.
    std::size_t nearest(const Lab& lab, float colour_weight = 1, const Lab* keep_hue = nullptr,
        std::size_t always = SIZE_MAX) const
    {
        std::size_t best = 0;
        float best_distance = std::numeric_limits<float>::max();
        for (std::size_t i = 0; i < lab_.size(); ++i) {
            if (keep_hue && i != always && !same_hue(*keep_hue, lab_[i]))
                continue;
            float distance = (lab[0] - lab_[i][0]) * (lab[0] - lab_[i][0]);
            for (int c = 1; c < 3; ++c)
                distance += colour_weight * (lab[c] - lab_[i][c]) * (lab[c] - lab_[i][c]);
            if (distance < best_distance) {
                best_distance = distance;
                best = i;
            }
        }
        return best;
    }

    // Whether two colours are about one hue: either is nearly grey, or their
    // hues lie within 60 degrees.
    static bool same_hue(const Lab& a, const Lab& b)
    {
        constexpr float kGrey = 0.04f;
        const float ca = std::hypot(a[1], a[2]), cb = std::hypot(b[1], b[2]);
        if (ca < kGrey || cb < kGrey)
            return true;
        // cos(60 degrees) = 1/2
        return a[1] * b[1] + a[2] * b[2] >= 0.5f * ca * cb;
    }

    const Lab& lab(std::size_t entry) const { return lab_[entry]; }
    std::size_t size() const { return lab_.size(); }
    PackedColour colour(std::size_t entry) const { return palette_[entry]; }

    // How far apart the entries lie: the mean, over the entries, of the
    // OKLab distance to the nearest other entry.
    float spacing() const
    {
        if (lab_.size() < 2)
            return 0;
        double total = 0;
        for (std::size_t i = 0; i < lab_.size(); ++i) {
            float nearest = std::numeric_limits<float>::max();
            for (std::size_t j = 0; j < lab_.size(); ++j) {
                if (j == i)
                    continue;
                float d = 0;
                for (int c = 0; c < 3; ++c)
                    d += (lab_[i][c] - lab_[j][c]) * (lab_[i][c] - lab_[j][c]);
                nearest = std::min(nearest, d);
            }
            total += std::sqrt(nearest);
        }
        return float(total / double(lab_.size()));
    }

private:
    std::vector<PackedColour> palette_;
    std::vector<Lab> lab_;
};

Lab lab_of(const std::uint8_t* rgb)
{
    return oklab(rgb[0], rgb[1], rgb[2]);
}

void put(std::uint8_t* out, PackedColour colour)
{
    for (int c = 0; c < 3; ++c)
        out[c] = std::uint8_t(channel(colour, c));
}

// The Bayer matrix of `size` (2, 4 or 8): thresholds 0 to size^2 - 1.
std::vector<int> bayer(int size)
{
    std::vector<int> matrix = { 0 };
    for (int n = 1; n < size; n *= 2) {
        std::vector<int> next(std::size_t(4 * n * n));
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const int v = 4 * matrix[std::size_t(y * n + x)];
                next[std::size_t(y * 2 * n + x)] = v;
                next[std::size_t(y * 2 * n + x + n)] = v + 2;
                next[std::size_t((y + n) * 2 * n + x)] = v + 3;
                next[std::size_t((y + n) * 2 * n + x + n)] = v + 1;
            }
        }
        matrix = std::move(next);
    }
    return matrix;
}

// Where dithering may take a block: the entries of about the hue of the
// one it would take undithered, and greys. A block can get lighter or
// darker, or lose colour, but never turn to another hue.
struct Choice {
    std::size_t undithered;
    Lab hue;
};

Choice choice_for(const LabPalette& palette, std::uint32_t undithered)
{
    return { undithered, palette.lab(undithered) };
}

// Lightness shifted by the pattern, over about the spacing of the palette's
// entries; hue and chroma are left as they are.
void dither_ordered(Picture& small, const Picture& original, const LabPalette& palette, int size,
    const std::vector<std::uint32_t>& undithered)
{
    const std::vector<int> matrix = bayer(size);
    const float step = palette.spacing();
    const int n = small.channels();
    for (int y = 0; y < small.height(); ++y) {
        const std::uint8_t* in = original.row(y);
        std::uint8_t* out = small.row(y);
        for (int x = 0; x < small.width(); ++x, in += n, out += n) {
            if (n == 4 && in[3] == 0)
                continue;
            const Choice choice = choice_for(
                palette, undithered[std::size_t(y) * std::size_t(small.width()) + std::size_t(x)]);
            Lab lab = lab_of(in);
            const int threshold = matrix[std::size_t((y % size) * size + x % size)];
            lab[0] += ((float(threshold) + 0.5f) / float(size * size) - 0.5f) * step;
            put(out, palette.colour(palette.nearest(lab, 1, &choice.hue, choice.undithered)));
        }
    }
}

// Where an error goes: to the pixel `dx` right and `dy` down, this share.
struct Spread {
    int dx, dy;
    float share;
};
constexpr Spread kFloydSteinberg[]
    = { { 1, 0, 7 / 16.0f }, { -1, 1, 3 / 16.0f }, { 0, 1, 5 / 16.0f }, { 1, 1, 1 / 16.0f } };
constexpr Spread kAtkinson[] = { { 1, 0, 1 / 8.0f }, { 2, 0, 1 / 8.0f }, { -1, 1, 1 / 8.0f },
    { 0, 1, 1 / 8.0f }, { 1, 1, 1 / 8.0f }, { 0, 2, 1 / 8.0f } };

// Error diffusion in OKLab, left to right on every row. What a pixel wants
// is kept inside the colours a screen can show, so that error cannot pile up.
template <std::size_t N>
void diffuse(Picture& small, const Picture& original, const LabPalette& palette,
    const Spread (&spread)[N], const std::vector<std::uint32_t>& undithered)
{
    const int n = small.channels();
    const int width = small.width();
    // Three rows of carried error, two pixels of margin on each side.
    const std::size_t row = std::size_t(width + 4);
    std::vector<Lab> error(3 * row, Lab { 0, 0, 0 });
    const auto at
        = [&](int dy, int x) -> Lab& { return error[std::size_t(dy) * row + std::size_t(x + 2)]; };
    for (int y = 0; y < small.height(); ++y) {
        const std::uint8_t* in = original.row(y);
        std::uint8_t* out = small.row(y);
        for (int x = 0; x < width; ++x) {
            if (n == 4 && in[x * n + 3] == 0)
                continue;
            const Choice choice = choice_for(
                palette, undithered[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
            Lab wanted = lab_of(in + x * n);
            for (int c = 0; c < 3; ++c)
                wanted[c] += at(0, x)[c];
            wanted[0] = std::clamp(wanted[0], 0.0f, 1.0f);
            wanted[1] = std::clamp(wanted[1], -0.4f, 0.4f);
            wanted[2] = std::clamp(wanted[2], -0.4f, 0.4f);
            const std::size_t entry
                = palette.nearest(wanted, kDiffusionColourWeight, &choice.hue, choice.undithered);
            put(out + x * n, palette.colour(entry));
            for (const Spread& s : spread) {
                if (x + s.dx < 0 || x + s.dx >= width)
                    continue;
                for (int c = 0; c < 3; ++c)
                    at(s.dy, x + s.dx)[c] += (wanted[c] - palette.lab(entry)[c]) * s.share
                        * (c == 0 ? 1 : kColourErrorCarried);
            }
        }
        // The rows move up one; the new last row starts without error.
        std::rotate(error.begin(), error.begin() + std::ptrdiff_t(row), error.end());
        std::fill(error.end() - std::ptrdiff_t(row), error.end(), Lab { 0, 0, 0 });
    }
}

} // namespace

void dither(Picture& small, const Picture& original, const std::vector<PackedColour>& entries,
    const std::vector<std::uint32_t>& undithered, Dither dither)
{
    const LabPalette palette(entries);
    switch (dither) {
    case Dither::none:
        break;
    case Dither::ordered:
        return dither_ordered(small, original, palette, 4, undithered);
    case Dither::bayer2:
        return dither_ordered(small, original, palette, 2, undithered);
    case Dither::bayer8:
        return dither_ordered(small, original, palette, 8, undithered);
    case Dither::floyd_steinberg:
        return diffuse(small, original, palette, kFloydSteinberg, undithered);
    case Dither::atkinson:
        return diffuse(small, original, palette, kAtkinson, undithered);
    }
}

} // namespace dotart
