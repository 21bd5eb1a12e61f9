#pragma once

#include <string>
#include <vector>

#include <dotart/animation.h>
#include <dotart/conversion_settings.h>
#include <dotart/error.h>
#include <dotart/export.h>
#include <dotart/picture.h>

namespace dotart {

// The conversion of one picture into pixel art, as blocks: tone and effects,
// a tent-filter shrink to max(1, w / pixel_size) x max(1, h / pixel_size),
// and an adaptive palette of at most `color_reduce` colours in which every
// block counts with its area in the full-size picture. Alpha is laid over
// white before the shrink. A negative pixel_size gives a single block. The
// blocks are laid out at `settings.output_size`; the palette is the same at
// every size. With `settings.palette` or `settings.keep_alpha` the palette
// and the alpha follow those fields instead. Errors: bad_settings for a
// pixel_size of 0 or any setting outside the range declared beside it
// (conversion_settings.h), needs_three_channels from channel-wise invert,
// no_grid where a grid is asked for and none found, no_memory. This is the
// road every program takes; write_png writes the result without enlarging
// it.
DOTART_API Result<BlockPicture> pixelate_blocks(
    const Picture& img, const ConversionSettings& settings, const ConversionAids& aids = {});

// How far a JPEG may be reduced while decoding under `settings`: 2, 4 or 8
// with ConversionSettings::fast, the largest that leaves at least two
// decoded pixels a block side; 1 (full scale) otherwise.
DOTART_API int decode_reduction(const ConversionSettings& settings);

// The width and height pixelate_blocks gives a width x height picture:
// the picture's own at full size, else its blocks times the scale. With a
// grid (GridSettings) a small or scaled size is known only once the grid is
// found, and this gives 0 x 0; so it does for a pixel_size of 0, which
// pixelate_blocks refuses.
struct Dimensions {
    int width = 0, height = 0;
};
DOTART_API Dimensions output_dimensions(int width, int height, const ConversionSettings& settings);

// The same, enlarged back to the input's width and height with hard-edged
// blocks: always three-channel RGB. Effects are given by their stored names;
// other names are ignored. Errors as pixelate_blocks.
DOTART_API Result<Picture> pixelate(const Picture& img, int pixel_size = DEFAULT_PIXEL_SIZE,
    int color_reduce = DEFAULT_COLOR_REDUCE, double brightness = DEFAULT_TONE,
    double contrast = DEFAULT_TONE, double saturation = DEFAULT_TONE,
    const std::vector<std::string>& effects = {});

// Converts every frame as pixelate_blocks does, but with one palette from
// all frames' blocks and, with a grid, one grid found on all of them.
// Writing GIF (`for_gif`), the adaptive palette keeps one entry free for
// transparency when alpha is kept.
DOTART_API Result<BlockAnimation> pixelate_animation(const Animation& animation,
    const ConversionSettings& settings, bool for_gif = false, int threads = 1);

// The tone stage alone: brightness, contrast around the mean BT.601
// luminance, saturation around each pixel's luma (each D + f * (P - D),
// rounded half up), then every named effect in the fixed order; order,
// repeats and unknown names in `effects` do not matter. "反転" and
// "グレースケール" make the picture RGB (alpha laid over white);
// "カラフル反転" is needs_three_channels unless the picture has exactly
// three channels when its turn comes. no_memory too.
DOTART_API Result<Picture> apply_effects(const Picture& img,
    const std::vector<std::string>& effects, double brightness = DEFAULT_TONE,
    double contrast = DEFAULT_TONE, double saturation = DEFAULT_TONE);

} // namespace dotart
