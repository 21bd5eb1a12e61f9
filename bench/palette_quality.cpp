// Palette quality: PSNR of the palette step against the picture just before
// it, for our median cut and for the textbook rule, on real photographs.
//   palette_quality PHOTO...
#include <cmath>
#include <cstdio>
#include <map>

#include <filesystem>

#include <dotart/picture_io.h>

#include "core/colour.h"
#include "kernels/palette.h"
#include "kernels/resample.h"
#include "textbook_median_cut.h"

using namespace dotart;

namespace {

// The two lists run in parallel: `mapped[i]` is what `colours[i]` became. Weighting each squared
// difference by the colour's weight gives the same error as comparing every pixel it stands for.
double psnr(const std::vector<WeightedColour>& colours, const std::vector<PackedColour>& mapped)
{
    double error = 0, weight = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        for (int shift : { 16, 8, 0 }) {
            const double d
                = double((colours[i].colour >> shift) & 0xFF) - double((mapped[i] >> shift) & 0xFF);
            error += double(colours[i].weight) * d * d;
        }
        // Three channels were added to the error for each colour, so its weight counts three
        // times.
        weight += 3.0 * double(colours[i].weight);
    }
    const double mse = error / weight;
    // An exact match would divide by zero, so it gets a finite 99 dB that the means below can
    // still add up. An MSE of 65.025 gives 10 * log10(1000) = 30 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

int main(int argc, char** argv)
{
    std::map<int, std::pair<double, int>> gain_by_colours;
    std::printf(
        "%-28s %5s %6s %9s %9s %7s\n", "photo", "block", "colours", "ours dB", "textbook", "gain");
    for (int a = 1; a < argc; ++a) {
        const Picture photo = read_picture(argv[a]).value();
        for (int block : { 1, 4, 8 }) {
            // A photo narrower or lower than the block still gives one block on that side.
            const int sw = std::max(1, photo.width() / block),
                      sh = std::max(1, photo.height() / block);
            const Picture small = to_rgb(shrink_tent(flatten_alpha(photo), sw, sh));
            // Each block's colour is weighted by the full-size columns and rows it covers, so
            // uneven blocks count by their area.
            const auto colours
                = count_colours(small, block_lengths(nearest_map(sw, photo.width()), sw),
                    block_lengths(nearest_map(sh, photo.height()), sh));
            for (int n : { 8, 16, 32 }) {
                const auto palette = median_cut(colours, n);
                std::vector<PackedColour> ours;
                // One entry per colour, in the order of `colours`, because psnr pairs them by
                // index.
                for (const auto& c : colours)
                    ours.push_back(palette[nearest_entry(palette, c.colour)]);
                const double mine = psnr(colours, ours);
                // The list is passed by value, so the sorting done inside leaves `colours` in
                // order for the next palette size.
                const double textbook = psnr(colours, bench::textbook_median_cut(colours, n));
                std::printf("%-28s %5d %6d %9.2f %9.2f %+7.2f\n",
                    std::filesystem::path(argv[a]).filename().c_str(), block, n, mine, textbook,
                    mine - textbook);
                gain_by_colours[n].first += mine - textbook;
                ++gain_by_colours[n].second;
            }
        }
    }
    // An entry exists only once a case was added, so the count is never zero here; without photos
    // nothing is printed.
    for (const auto& [n, gain] : gain_by_colours)
        std::printf("mean gain at %d colours: %+.2f dB over %d cases\n", n,
            gain.first / gain.second, gain.second);
    return 0;
}
