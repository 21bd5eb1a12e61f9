#include "conversion/pixelate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "conversion/effects.h"
#include "conversion/palette.h"
#include "conversion/parallel.h"
#include "conversion/resample.h"
#include "conversion/row_stages.h"

namespace dotart {

Picture BlockPicture::expand() const
{
    Picture result(width(), height(), 3);
    for (int y = 0; y < height(); ++y) {
        std::uint8_t* out = result.row(y);
        if (y > 0 && row_of[y] == row_of[y - 1]) {
            std::memcpy(out, result.row(y - 1), result.stride());
            continue;
        }
        const std::uint8_t* in = small.row(row_of[y]);
        for (int x = 0; x < width(); ++x, out += 3)
            std::memcpy(out, in + 3 * column_of[x], 3);
    }
    return result;
}

BlockPicture pixelate_blocks(const Picture& img, int pixel_size, int color_reduce,
    double brightness, double contrast, double saturation, const std::vector<std::string>& effects,
    const ConversionAids& aids)
{
    if (pixel_size == 0)
        throw std::runtime_error("ピクセルサイズが 0 です（1 以上を指定してください）");
    if (color_reduce < 1 || color_reduce > 256)
        throw std::runtime_error(
            "色数は 1～256 で指定してください（指定値: " + std::to_string(color_reduce) + "）");

    const int w = img.width(), h = img.height();
    // Whole-number division: a negative block size leaves a quotient below
    // one, so the picture becomes a single block.
    const int sw = std::max(1, w / pixel_size);
    const int sh = std::max(1, h / pixel_size);
    const int threads = std::max(1, aids.threads);

    const ToneTables tone = make_tone_tables(
        aids.levels ? *aids.levels : count_levels(img, threads), brightness, contrast, saturation);
    // The tone and effects run on each row as the shrink reads it, so no
    // full-size intermediate picture is made. Each band of output rows has a
    // chain of its own; the chains are made here, where a chain that cannot
    // be made throws before any thread starts.
    const int bands = std::min(threads, sh);
    std::vector<std::unique_ptr<EffectRows>> chains;
    for (int b = 0; b < bands; ++b)
        chains.push_back(std::make_unique<EffectRows>(img, effects, tone, true));
    const TentShrink shrink(w, h, sw, sh);
    Picture shrunk(sw, sh, chains.front()->output().channels());
    run_in_parallel(bands, [&](int b) {
        RowStream& toned = chains[std::size_t(b)]->output();
        shrink.run(toned.channels(), [&toned](int y) { return toned.row(y); }, sh * b / bands,
            sh * (b + 1) / bands, shrunk);
    });

    BlockPicture blocks;
    blocks.small = to_rgb(shrunk);
    blocks.column_of = nearest_map(sw, w);
    blocks.row_of = nearest_map(sh, h);
    quantize(blocks.small, block_lengths(blocks.column_of, sw), block_lengths(blocks.row_of, sh),
        color_reduce);
    return blocks;
}

Picture pixelate(const Picture& img, int pixel_size, int color_reduce, double brightness,
    double contrast, double saturation, const std::vector<std::string>& effects)
{
    return pixelate_blocks(img, pixel_size, color_reduce, brightness, contrast, saturation, effects)
        .expand();
}

} // namespace dotart
