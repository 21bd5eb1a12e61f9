// Palettes around locked colours against libimagequant, photo by photo:
// each photo's blocks (the tent shrink of --block N pixels, untoned: what
// the palette step sees) reduced to N colours of which the locked ones are
// fixed, by our palette step (quantize with `locked`) and by libimagequant
// with the same colours added by liq_image_add_fixed_color, at its slowest
// and best search, without dithering. For both: the mean OKLab distance
// from each block to its colour, in hundredths of OKLab's unit, and whether
// every locked colour is in the palette exactly.
//   locked_against_liq [--block N] [--colours N] [--lock RRGGBB,...] PHOTO...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <libimagequant.h>

#include <dotart/picture_io.h>

#include "core/colour.h"
#include "kernels/blocks.h"
#include "kernels/colour_count.h"
#include "kernels/palette.h"
#include "palette_bench.h"

using namespace dotart;

namespace {

// libimagequant's reduction of `rgb` to `count` colours with `locked`
// fixed, and its palette.
Picture liq_reduced(const Picture& rgb, int count, const std::vector<std::uint32_t>& locked,
    std::vector<std::uint32_t>& palette)
{
    const int w = rgb.width(), h = rgb.height();
    std::vector<std::uint8_t> rgba(std::size_t(w) * std::size_t(h) * 4);
    for (std::size_t i = 0, j = 0; i < rgb.size_bytes(); i += 3, j += 4) {
        std::copy_n(rgb.data() + i, 3, rgba.data() + j);
        rgba[j + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, count);
    liq_set_speed(attr, 1);
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), w, h, 0);
    for (const std::uint32_t c : locked)
        liq_image_add_fixed_color(
            image, liq_color { std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), 255 });
    liq_result* result = nullptr;
    if (liq_image_quantize(image, attr, &result) != LIQ_OK) {
        std::fprintf(stderr, "libimagequant failed\n");
        std::exit(1);
    }
    liq_set_dithering_level(result, 0);
    std::vector<std::uint8_t> index(std::size_t(w) * std::size_t(h));
    liq_write_remapped_image(result, image, index.data(), index.size());
    const liq_palette* entries = liq_get_palette(result);
    palette.clear();
    for (unsigned e = 0; e < entries->count; ++e)
        palette.push_back(
            pack_rgb(entries->entries[e].r, entries->entries[e].g, entries->entries[e].b));
    Picture out = rgb;
    for (std::size_t i = 0; i < index.size(); ++i) {
        const std::uint32_t c = palette[index[i]];
        std::uint8_t* p = out.data() + 3 * i;
        p[0] = std::uint8_t(c >> 16), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c);
    }
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
    return out;
}

bool holds_all(const std::set<std::uint32_t>& palette, const std::vector<std::uint32_t>& locked)
{
    return std::all_of(
        locked.begin(), locked.end(), [&](std::uint32_t c) { return palette.count(c) > 0; });
}

} // namespace

int main(int argc, char** argv)
{
    int block = 16, count = 16, first = 1;
    // Black, white and two saturated colours most photos lack: locked
    // colours the picture shows and ones it does not.
    std::string lock = "000000,ffffff,ff004d,008751";
    for (; first + 1 < argc; first += 2) {
        const std::string option = argv[first];
        if (option == "--block")
            block = std::max(1, std::atoi(argv[first + 1]));
        else if (option == "--colours")
            count = std::clamp(std::atoi(argv[first + 1]), 1, 256);
        else if (option == "--lock")
            lock = argv[first + 1];
        else
            break;
    }
    std::vector<std::uint32_t> locked;
    for (std::size_t at = 0; at < lock.size(); at += 7)
        locked.push_back(std::uint32_t(std::strtoul(lock.substr(at, 6).c_str(), nullptr, 16)));
    std::printf("%-22s %8s %8s %7s %6s %6s %6s\n", "photo", "ours", "liq", "ratio", "colours",
        "locked", "liq's");
    double worst = 0, sum_ours = 0, sum_liq = 0;
    std::string worst_photo;
    int photos = 0, over = 0;
    for (int a = first; a < argc; ++a) {
        const std::filesystem::path path = argv[a];
        const auto [blocks, ones] = bench::photo_blocks(path, block);
        Picture ours = blocks;
        // Our palette itself, not only the colours the blocks took.
        const NumberedColours numbered = number_colours(blocks, ones, ones);
        const std::vector<PackedColour> our_palette = median_cut(numbered.colours, count, locked);
        quantize(ours, ones, ones, count, Dither::none, locked);
        std::vector<std::uint32_t> liq_palette;
        const Picture theirs = liq_reduced(blocks, count, locked, liq_palette);
        const double mine = bench::mean_oklab_error(blocks, ours),
                     their = bench::mean_oklab_error(blocks, theirs);
        const double ratio = mine / std::max(their, 1e-9);
        const std::set<std::uint32_t> ours_set(our_palette.begin(), our_palette.end());
        std::printf("%-22s %8.3f %8.3f %7.3f %6zu/%zu %6s %6s\n", path.stem().c_str(), mine, their,
            ratio, our_palette.size(), liq_palette.size(),
            holds_all(ours_set, locked) && ours_set.size() == our_palette.size() ? "yes" : "NO",
            holds_all({ liq_palette.begin(), liq_palette.end() }, locked) ? "yes" : "no");
        std::fflush(stdout);
        sum_ours += mine, sum_liq += their, ++photos;
        over += ratio > 1;
        if (ratio > worst)
            worst = ratio, worst_photo = path.stem().string();
    }
    std::printf("%d colours, %zu locked, block %d: mean %.3f against %.3f; worse than "
                "libimagequant on %d of %d photos, worst x%.3f (%s)\n",
        count, locked.size(), block, sum_ours / photos, sum_liq / photos, over, photos, worst,
        worst_photo.c_str());
    return 0;
}
