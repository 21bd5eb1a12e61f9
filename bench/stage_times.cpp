// Where the time of one picture goes, stage by stage, on one thread.
//   stage_times PICTURE [RUNS]
// Runs the road of a batch picture (the headline settings: block 16, 16
// colours, brightness 1.2, contrast 1.1, saturation 1.3) RUNS times (9 by
// default) and prints the median of each stage in milliseconds, and the
// palette step as a share of the decode.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <filesystem>

#include <dotart/conversion.h>
#include <dotart/picture_io.h>

#include "core/colour.h"
#include "core/level_counts.h"
#include "kernels/effect_chain.h"
#include "kernels/palette.h"
#include "kernels/resample.h"
#include "platform/platform.h"

using namespace dotart;

namespace {

double milliseconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: stage_times PICTURE [RUNS]\n", stderr);
        return 2;
    }
    const std::filesystem::path path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::filesystem::path output
        = std::filesystem::temp_directory_path() / "dotart-stage-times.png";
    // As in a batch: a picture's working memory is reused by the next.
    platform::reuse_freed_memory();
    ConversionSettings settings;
    settings.brightness = 1.2;
    settings.contrast = 1.1;
    settings.saturation = 1.3;

    std::map<std::string, std::vector<double>> times;
    for (int run = 0; run < runs; ++run) {
        times["decode alone"].push_back(milliseconds([&] { read_picture(path).value(); }));
        LevelCounts levels;
        Picture picture;
        times["decode, counting levels"].push_back(milliseconds([&] {
            picture = read_picture(path, [&levels](const Picture& p, int first, int end) {
                levels.add_rows(p, first, end);
            }).value();
        }));
        // The stages of pixelate_blocks, one by one.
        const int sw = std::max(1, picture.width() / settings.pixel_size);
        const int sh = std::max(1, picture.height() / settings.pixel_size);
        Picture small;
        times["tone and tent shrink"].push_back(milliseconds([&] {
            const ToneTables tone = make_tone_tables(
                levels, { settings.brightness, settings.contrast, settings.saturation });
            EffectChain chain(picture, settings.effects, tone, AlphaAtEnd::lay_over_white);
            const TentShrink shrink(picture.width(), picture.height(), sw, sh);
            small = Picture::create(sw, sh, chain.output().channels()).value();
            shrink.run(chain.output(), 0, sh, small);
        }));
        // The default settings' road: the decoded rows go straight to the shrink.
        times["tent shrink alone"].push_back(milliseconds([&] {
            const TentShrink shrink(picture.width(), picture.height(), sw, sh);
            Picture plain = Picture::create(sw, sh, picture.channels()).value();
            PictureRows rows(picture);
            shrink.run(rows, 0, sh, plain);
        }));
        BlockPicture blocks;
        times["palette"].push_back(milliseconds([&] {
            blocks.small = to_rgb(small);
            blocks.column_of = nearest_map(sw, picture.width());
            blocks.row_of = nearest_map(sh, picture.height());
            quantize(blocks.small, block_lengths(blocks.column_of, sw),
                block_lengths(blocks.row_of, sh), settings.color_reduce);
        }));
        times["write PNG"].push_back(milliseconds([&] { write_png(output, blocks).value(); }));
    }
    std::filesystem::remove(output);
    for (const char* stage : { "decode alone", "decode, counting levels", "tone and tent shrink",
             "tent shrink alone", "palette", "write PNG" }) {
        std::vector<double>& values = times[stage];
        std::sort(values.begin(), values.end());
        std::printf("%-26s %8.2f ms\n", stage, values[values.size() / 2]);
    }
    const auto median
        = [&times](const char* stage) { return times[stage][times[stage].size() / 2]; };
    std::printf("%-26s %8.1f %%\n", "palette / decode alone",
        100 * median("palette") / median("decode alone"));
    return 0;
}
