#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include <dotart/dither.h>
#include <dotart/effects.h>
#include <dotart/export.h>

namespace dotart {

inline constexpr int DEFAULT_PIXEL_SIZE = 16;
inline constexpr int DEFAULT_COLOR_REDUCE = 16;
inline constexpr double DEFAULT_TONE = 1.0;
// ConversionSettings::max_error unless told (see kMaxErrorRange): the
// median, over the camera photos of bench/README.md, of the error that the
// default 16 colours leave at the default block size, so that the median
// photo keeps about that many colours, a flatter one fewer.
inline constexpr double DEFAULT_MAX_ERROR = 2.3;

// The values a setting may take, declared once beside it: the command
// line's options (their parsing, help and manual), the window's entry and
// the library's check ask the same range.
template <class T> struct SettingRange {
    T low, high;
    constexpr bool contains(T value) const { return value >= low && value <= high; }
};
// ConversionSettings::pixel_size, a block's side in pixels, as typed or
// chosen.
inline constexpr SettingRange<int> kPixelSizeRange { 1, INT_MAX };
// Whether a conversion takes `pixel_size`: one in kPixelSizeRange, or one
// below it but 0. The design's settings file may hold any int, and is read
// as it stands: a negative size makes one block of the whole picture, as a
// size larger than the picture does; 0, which would divide by zero, fails
// the picture.
constexpr bool pixel_size_converts(int pixel_size)
{
    return kPixelSizeRange.contains(pixel_size) || pixel_size < 0;
}
inline constexpr SettingRange<int> kColorReduceRange { 1, 256 }; // and a fixed palette's size
inline constexpr SettingRange<int> kOutputScaleRange { 1, 64 }; // OutputSize::scale
inline constexpr SettingRange<double> kGridCellRange { 1, 65536 }; // GridSettings' cell sides
// Brightness, contrast and saturation as typed; the library takes any
// factor, as the design's settings file may hold it.
inline constexpr SettingRange<double> kToneRange { 0, 1e300 };
// ConversionSettings::max_error: a mean OKLab distance in hundredths of
// OKLab's unit (about 2 is a just-noticeable difference).
inline constexpr SettingRange<double> kMaxErrorRange { 0.01, 100 };

// How large the written picture is. `full` is the design's: blocks at the
// picture's own size. `small` is one pixel per block; `scaled` draws every
// block as `scale` x `scale` pixels.
struct OutputSize {
    enum class Kind { full, small, scaled };
    Kind kind = Kind::full;
    int scale = 1; // for `scaled`: kOutputScaleRange
};

// Where the blocks come from. `off` is the design's: squares of pixel_size.
// `find` takes the picture for enlarged pixel art (scaled by any factor,
// blurred, saved as JPEG, or drawn with uneven cells) and finds its cell
// grid: the spacing along each side, not necessarily whole, the offset, and
// each line where the picture's edges put it. `fixed` is told the spacing
// and finds the rest. Each cell then gives the colour at its middle, and
// pixel_size is not used.
struct GridSettings {
    enum class Kind { off, find, fixed };
    Kind kind = Kind::off;
    double cell_width = 0, cell_height = 0; // for `fixed`: kGridCellRange
};

// The order of a written palette's entries (--save-palette's .gpl, an
// indexed PNG's PLTE). `own` is each file's order of before: the .gpl most
// used first (frequency), the PNG in order of first appearance (none).
// `ramps`: hue ramps, each dark to light (the rule: core/palette_order.cpp).
enum class PaletteOrder { own, ramps, frequency, none };

// How a written palette (a .gpl, an indexed PNG's) is laid out: the order
// of its entries, and colours it lists though no block shows them
// (0xRRGGBB: the locked colours, ConversionSettings::locked_colours).
struct PaletteLayout {
    PaletteOrder order = PaletteOrder::own;
    std::vector<std::uint32_t> also;
};

// The six values one conversion needs, and the size of what it gives. Set
// the fields by name: more may come.
struct DOTART_API ConversionSettings {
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

    int pixel_size = DEFAULT_PIXEL_SIZE; // block edge in pixels: pixel_size_converts
    int color_reduce = DEFAULT_COLOR_REDUCE; // palette colours: kColorReduceRange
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
    // A fixed palette (0xRRGGBB, 1 to 256 entries) in place of the adaptive
    // one: every block takes the entry nearest to it in OKLab. color_reduce
    // then only names the output; callers set it to the palette's size.
    std::vector<std::uint32_t> palette;
    // Locked colours (0xRRGGBB, distinct, at most color_reduce; not with
    // `palette`): always entries of the adaptive palette, exactly, with the
    // other color_reduce - size() entries chosen around them. Empty: off.
    std::vector<std::uint32_t> locked_colours;
    // An automatic colour count: the fewest colours, up to color_reduce
    // (which names the output), whose adaptive palette keeps the mean OKLab
    // distance from a block to its colour under `max_error`
    // (kMaxErrorRange). Not with `palette`, shared_palette or an
    // animation. Off: color_reduce colours.
    bool auto_colours = false;
    double max_error = DEFAULT_MAX_ERROR;
    // How written palettes are ordered; off (own) everywhere but on the
    // command line.
    PaletteOrder palette_order = PaletteOrder::own;
    // One adaptive palette for a whole batch, from every picture's blocks (a
    // batch option; a single conversion ignores it).
    bool shared_palette = false;
    // Transparency stays: the blocks are RGBA, each fully transparent or
    // fully opaque (opaque when its alpha, averaged as the shrink averages,
    // is at least half), and an opaque block's colour comes from its
    // pixels' colours weighted by their alpha. Off: alpha is laid over white.
    bool keep_alpha = false;
    // Shrink-on-load: a JPEG is decoded at 1/2, 1/4 or 1/8 of its size, the
    // smallest that still leaves at least two decoded pixels a block side,
    // then takes the same steps to the same output size. Much faster; the
    // result can differ slightly from the exact one. Other formats ignore it.
    bool fast = false;
    // Outputs are palette PNGs (PngOptions::indexed): the same pixels in
    // about a fifth of the bytes. Off everywhere but on the command line.
    bool indexed = false;
    // Off everywhere but on the command line.
    GridSettings grid;
    // Animated GIFs and APNGs keep every frame, converted with one palette
    // (and one grid): `gif` writes every output of a batch as a GIF (named
    // ".gif", a still picture as one frame), `apng` writes an animation as
    // APNG, `follow` writes each in its input's format (an input named
    // ".gif" as GIF). Off: an animation gives its first frame, a still PNG.
    // A batch option, not with shared_palette; off everywhere but on the
    // command line.
    enum class Animation { off, gif, apng, follow };
    Animation animation = Animation::off;
    // How a picture is shrunk to its blocks. `tent` is the design's: a tent
    // filter over each block and its neighbours. `detail` averages each
    // block's area with every pixel's vote weighted by how much darker it is
    // than its surroundings, so that thin dark lines and small dark details
    // (an eye, a 1-px outline) keep their blocks; a flat block comes out the
    // same. Off everywhere but on the command line.
    enum class Shrink { tent, detail };
    Shrink shrink = Shrink::tent;
};

// How the settings lay out written palettes: their palette_order, and
// their locked colours listed even where no block shows them.
inline PaletteLayout palette_layout(const ConversionSettings& settings)
{
    return { settings.palette_order, settings.locked_colours };
}

// What a caller can hand a conversion to make it cheaper; the result is the
// same either way.
struct ConversionAids {
    // Threads the conversion may keep busy at once.
    int threads = 1;
    // When the picture was decoded at a reduced scale (ConversionSettings::
    // fast), its width and height at full scale: the blocks and the output
    // follow these. 0 when the picture is at full scale.
    int full_width = 0, full_height = 0;
};

} // namespace dotart
