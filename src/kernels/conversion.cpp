#include <dotart/conversion.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/colour.h"
#include "core/level_counts.h"
#include "core/parallel.h"
#include "kernels/effect_chain.h"
#include "kernels/palette.h"
#include "kernels/resample.h"

namespace dotart {

BlockPicture pixelate_blocks(
    const Picture& img, const ConversionSettings& settings, const ConversionAids& aids)
{
    if (settings.pixel_size == 0)
        throw std::runtime_error("ピクセルサイズが 0 です（1 以上を指定してください）");
    if (settings.color_reduce < 1 || settings.color_reduce > 256)
        throw std::runtime_error("色数は 1～256 で指定してください（指定値: "
            + std::to_string(settings.color_reduce) + "）");

    const int w = img.width(), h = img.height();
    // Whole-number division: a negative block size leaves a quotient below
    // one, so the picture becomes a single block.
    const int sw = std::max(1, w / settings.pixel_size);
    const int sh = std::max(1, h / settings.pixel_size);
    const int threads = std::max(1, aids.threads);

    const ToneTables tone
        = make_tone_tables(aids.levels ? *aids.levels : count_levels(img, threads),
            { settings.brightness, settings.contrast, settings.saturation });
    // The tone and effects run on each row as the shrink reads it, so no
    // full-size intermediate picture is made. Each band of output rows has a
    // chain of its own; the chains are made here, where a chain that cannot
    // be made throws before any thread starts.
    const int bands = std::min(threads, sh);
    std::vector<std::unique_ptr<EffectChain>> chains;
    for (int b = 0; b < bands; ++b)
        chains.push_back(
            std::make_unique<EffectChain>(img, settings.effects, tone, AlphaAtEnd::lay_over_white));
    const TentShrink shrink(w, h, sw, sh);
    Picture shrunk(sw, sh, chains.front()->output().channels());
    run_in_parallel(bands, [&](int b) {
        shrink.run(chains[std::size_t(b)]->output(), sh * b / bands, sh * (b + 1) / bands, shrunk);
    });

    BlockPicture blocks;
    blocks.small = to_rgb(shrunk);
    blocks.column_of = nearest_map(sw, w);
    blocks.row_of = nearest_map(sh, h);
    // Each block counts with its area in the full-size picture, whatever
    // size is written.
    quantize(blocks.small, block_lengths(blocks.column_of, sw), block_lengths(blocks.row_of, sh),
        settings.color_reduce, settings.dither);
    switch (settings.output_size.kind) {
    case OutputSize::Kind::full:
        break;
    case OutputSize::Kind::small:
    case OutputSize::Kind::scaled: {
        const int scale
            = settings.output_size.kind == OutputSize::Kind::small ? 1 : settings.output_size.scale;
        if (scale < 1 || scale > 64)
            throw std::runtime_error(
                "拡大率は 1～64 で指定してください（指定値: " + std::to_string(scale) + "）");
        blocks.column_of = repeated_map(sw, scale);
        blocks.row_of = repeated_map(sh, scale);
        break;
    }
    }
    return blocks;
}

Picture pixelate(const Picture& img, int pixel_size, int color_reduce, double brightness,
    double contrast, double saturation, const std::vector<std::string>& effects)
{
    const ConversionSettings settings = ConversionSettings::of(
        pixel_size, color_reduce, brightness, contrast, saturation, EffectSet::from_names(effects));
    return pixelate_blocks(img, settings).expand();
}

Picture apply_effects(const Picture& img, const std::vector<std::string>& effects,
    double brightness, double contrast, double saturation)
{
    return apply_effects(
        img, EffectSet::from_names(effects), ToneFactors { brightness, contrast, saturation });
}

} // namespace dotart
