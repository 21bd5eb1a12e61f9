#include "kernels/palette_dither.h"

#include <algorithm>
#include <cmath>

namespace dotart {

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

} // namespace dotart
