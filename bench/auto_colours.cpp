// The automatic colour count (-c auto) against pngquant, photo by photo:
// each photo's blocks (the tent shrink of --block N pixels, untoned) get
// the fewest colours whose mean OKLab error stays under --max-error, from
// our palette step (quantize_to_error) and from `pngquant --nofs --speed 1
// --quality 0-Q 256` at the least Q whose output meets the same bound (Q
// found by bisection: pngquant's own count for that quality). For both:
// the count and the mean OKLab distance, in hundredths of OKLab's unit.
// The column "at 16" is our error at a fixed 16 colours (the default -c),
// from which the default bound was chosen.
//   auto_colours [--block N] [--max-error E] PHOTO...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>

#include <dotart/picture_io.h>

#include "core/colour.h"
#include "kernels/blocks.h"
#include "kernels/palette.h"
#include "palette_bench.h"

using namespace dotart;

namespace {

std::size_t colour_count(const Picture& rgb)
{
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < rgb.size_bytes(); i += 3)
        colours.insert(pack_rgb(rgb.data()[i], rgb.data()[i + 1], rgb.data()[i + 2]));
    return colours.size();
}

struct Outcome {
    std::size_t colours = 0;
    double error = 0;
    int quality = 0;
};

// pngquant's output at --quality 0-`quality`.
Outcome pngquant_at(const std::filesystem::path& work, const Picture& blocks, int quality)
{
    const std::filesystem::path input = work / "in.png", output = work / "out.png";
    const std::string command = "pngquant --nofs --speed 1 --force --quality 0-"
        + std::to_string(quality) + " --output '" + output.string() + "' 256 '" + input.string()
        + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "pngquant failed\n");
        std::exit(1);
    }
    const Picture theirs = to_rgb(read_picture(output).value());
    return { colour_count(theirs), bench::mean_oklab_error(blocks, theirs), quality };
}

} // namespace

int main(int argc, char** argv)
{
    char work_template[] = "/tmp/auto_colours.XXXXXX";
    const char* made = ::mkdtemp(work_template);
    if (!made)
        return 1;
    const std::filesystem::path work = made;
    int block = 16, first = 1;
    double bound = DEFAULT_MAX_ERROR;
    for (; first + 1 < argc; first += 2) {
        const std::string option = argv[first];
        if (option == "--block")
            block = std::max(1, std::atoi(argv[first + 1]));
        else if (option == "--max-error")
            bound = std::atof(argv[first + 1]);
        else
            break;
    }
    std::printf("%-22s %7s %7s %8s %7s %7s %8s\n", "photo", "at 16", "ours n", "ours err", "pngq Q",
        "pngq n", "pngq err");
    std::vector<double> at_16;
    int fewer = 0, photos = 0;
    double sum_ours = 0, sum_theirs = 0;
    for (int a = first; a < argc; ++a) {
        const std::filesystem::path path = argv[a];
        const auto [blocks, ones] = bench::photo_blocks(path, block);
        Picture sixteen = blocks;
        quantize(sixteen, ones, ones, 16);
        at_16.push_back(bench::mean_oklab_error(blocks, sixteen));
        Picture ours = blocks;
        const int count = quantize_to_error(ours, ones, ones, 256, bound);
        const double our_error = bench::mean_oklab_error(blocks, ours);
        write_png(work / "in.png", blocks).value();
        // The least quality whose output meets the bound; 100 when none does.
        int low = 0, high = 100;
        std::map<int, Outcome> tried;
        const auto at = [&](int q) -> const Outcome& {
            if (!tried.count(q))
                tried[q] = pngquant_at(work, blocks, q);
            return tried[q];
        };
        while (low < high) {
            const int middle = (low + high) / 2;
            if (at(middle).error < bound)
                high = middle;
            else
                low = middle + 1;
        }
        const Outcome& theirs = at(low);
        std::printf("%-22s %7.3f %7d %8.3f %7d %7zu %8.3f\n", path.stem().c_str(), at_16.back(),
            count, our_error, theirs.quality, theirs.colours, theirs.error);
        std::fflush(stdout);
        ++photos;
        fewer += std::size_t(count) <= theirs.colours;
        sum_ours += count, sum_theirs += double(theirs.colours);
    }
    std::sort(at_16.begin(), at_16.end());
    std::printf("bound %.2f, block %d: mean count %.1f against pngquant's %.1f; ours no more on "
                "%d of %d photos; median error at 16 colours %.3f\n",
        bound, block, sum_ours / photos, sum_theirs / photos, fewer, photos,
        at_16[at_16.size() / 2]);
    std::filesystem::remove_all(work);
    return 0;
}
