#pragma once

#include <string>
#include <vector>

#include <dotart/dither.h>
#include <dotart/effects.h>
#include <dotart/picture.h>

namespace dotart {

struct LevelCounts;

inline constexpr int DEFAULT_PIXEL_SIZE = 16;
inline constexpr int DEFAULT_COLOR_REDUCE = 16;
inline constexpr double DEFAULT_TONE = 1.0;

// How large the written picture is. `full` is the design's: blocks at the
// picture's own size. `small` is one pixel per block; `scaled` draws every
// block as `scale` x `scale` pixels.
struct OutputSize {
    enum class Kind { full, small, scaled };
    Kind kind = Kind::full;
    int scale = 1; // 1 to 64, for `scaled`
};

// The six values one conversion needs, and the size of what it gives. Set
// the fields by name: more may come.
struct ConversionSettings {
    // The design's six values; the options after them stay off.
    static ConversionSettings of(int pixel_size, int color_reduce, double brightness,
        double contrast, double saturation, EffectSet effects)
    {
        ConversionSettings settings;
        settings.pixel_size = pixel_size;
        settings.color_reduce = color_reduce;
        settings.brightness = brightness;
        settings.contrast = contrast;
        settings.saturation = saturation;
        settings.effects = effects;
        return settings;
    }

    int pixel_size = DEFAULT_PIXEL_SIZE; // block edge in pixels
    int color_reduce = DEFAULT_COLOR_REDUCE; // palette colours, 1 to 256
    double brightness = DEFAULT_TONE;
    double contrast = DEFAULT_TONE;
    double saturation = DEFAULT_TONE;
    EffectSet effects;
    OutputSize output_size; // off (full) everywhere but on the command line
    // Also write each output's palette beside it, as "{output name}.gpl"
    // without the ".png" (a batch option; off everywhere but on the command line).
    bool save_palette = false;
    Dither dither = Dither::none;
    // Turn each picture as its EXIF orientation says before converting it
    // (a batch option: files are read as stored otherwise, as the design says).
    bool auto_orient = false;
};

// What a caller can hand a conversion to make it cheaper; the result is the
// same either way.
struct ConversionAids {
    // The level counts of the picture, when they were counted already
    // (while decoding, say).
    const LevelCounts* levels = nullptr;
    // Threads the conversion may keep busy at once.
    int threads = 1;
};

// The conversion of one picture into pixel art, as blocks: tone and effects,
// a tent-filter shrink to max(1, w / pixel_size) x max(1, h / pixel_size),
// and an adaptive palette of at most `color_reduce` colours in which every
// block counts with its area in the full-size picture. Alpha is laid over
// white before the shrink. Throws std::runtime_error for a pixel_size of 0,
// a color_reduce outside 1..256, and what the effects throw; a negative
// pixel_size gives a single block. The blocks are laid out at
// `settings.output_size`; the palette is the same at every size. This is
// the road every program takes; write_png writes the result without
// enlarging it.
BlockPicture pixelate_blocks(
    const Picture& img, const ConversionSettings& settings, const ConversionAids& aids = {});

// The same, enlarged back to the input's width and height with hard-edged
// blocks: always three-channel RGB. Effects are given by their stored names;
// other names are ignored.
Picture pixelate(const Picture& img, int pixel_size = DEFAULT_PIXEL_SIZE,
    int color_reduce = DEFAULT_COLOR_REDUCE, double brightness = DEFAULT_TONE,
    double contrast = DEFAULT_TONE, double saturation = DEFAULT_TONE,
    const std::vector<std::string>& effects = {});

// The tone stage alone: brightness, contrast around the mean BT.601
// luminance, saturation around each pixel's luma (each D + f * (P - D),
// rounded half up), then every named effect in the fixed order; order,
// repeats and unknown names in `effects` do not matter. "反転" and
// "グレースケール" make the picture RGB (alpha laid over white);
// "カラフル反転" throws std::runtime_error unless the picture has exactly
// three channels when its turn comes.
Picture apply_effects(const Picture& img, const std::vector<std::string>& effects,
    double brightness = DEFAULT_TONE, double contrast = DEFAULT_TONE,
    double saturation = DEFAULT_TONE);

} // namespace dotart
