/*
 * Applies tone and colour effects to pictures. Brightness, contrast and saturation are first
 * turned into lookup tables, for which the level counts of the whole picture must be known.
 * PointwiseSteps then carries those tables and the effect flags, and runs them row by row through
 * code instantiated for each input channel count. Blur and sharpen need neighbouring pixels, so
 * they go through row stages instead, and apply_effects drives the whole chain for a full list of
 * effects.
 */
#include "conversion/effects.h"
#include "conversion/row_stages.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dotart {

namespace {

// Rounds half up, so 2.5 becomes 3. The clamp comes before the cast because converting an
// out-of-range double to an integer type is undefined.
std::uint8_t clip_level(double value)
{
    return std::uint8_t(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

// The mean BT.601 luminance of the picture after `map`, rounded half up to a
// whole level. The luminance is linear in the levels, so the level counts
// give it exactly, in integers: the sum of 299 R + 587 G + 114 B.
int mean_luminance(const LevelCounts& levels, const std::array<std::uint8_t, 256>& map)
{
    static constexpr std::array<std::uint64_t, 3> kWeights = { 299, 587, 114 };
    // At most 255 * 1000 per pixel: no picture that fits in memory overflows.
    std::uint64_t sum = 0;
    for (int c = 0; c < levels.colour_channels; ++c) {
        // A grey channel takes the whole weight, 299 + 587 + 114, so the same scale serves both
        // layouts.
        const std::uint64_t weight = levels.colour_channels == 1 ? 1000 : kWeights[c];
        for (int v = 0; v < 256; ++v)
            sum += levels.counts[c][v] * map[v] * weight;
    }
    // Doubling both sides adds the half in integers: grey levels 100 and 101 give sum 201000 and
    // scale 2000, and (402000 + 2000) / 4000 is 101. With no pixels the scale stays nonzero and
    // the mean is 0.
    const std::uint64_t scale = 1000 * std::max<std::uint64_t>(levels.pixels, 1);
    return int((2 * sum + scale) / (2 * scale));
}

} // namespace

ToneTables make_tone_tables(
    const LevelCounts& levels, double brightness, double contrast, double saturation)
{
    ToneTables tables {};
    std::array<std::uint8_t, 256> bright {};
    for (int v = 0; v < 256; ++v)
        bright[v] = clip_level(brightness * v);
    // The mean is taken from the brightened levels, so brightness has to be tabulated before
    // contrast.
    const int mean = mean_luminance(levels, bright);
    // With mean 100 and contrast 1.5, a brightened level of 120 becomes 130; contrast 0 turns
    // every level into the mean.
    for (int v = 0; v < 256; ++v)
        tables.level[v] = clip_level(mean + contrast * (bright[v] - mean));
    // The blend rounds as a whole, so l + round(s * (v - l)) is exact.
    tables.saturation.resize(256 * 256);
    // Row l serves pixels of luma l. With saturation 0.5, l = 100 and v = 151 the step is 25.5,
    // rounded to 26, giving 126.
    for (int l = 0; l < 256; ++l) {
        for (int v = 0; v < 256; ++v)
            tables.saturation[l * 256 + v] = std::uint8_t(
                std::clamp(l + std::floor(saturation * (v - l) + 0.5), 0.0, 255.0));
    }
    // At exactly 1.0 each entry equals its own level, so the lookup can be skipped.
    tables.saturation_is_identity = saturation == 1.0;
    return tables;
}

PointwiseSteps PointwiseSteps::plain(int channels)
{
    PointwiseSteps steps;
    for (int v = 0; v < 256; ++v)
        steps.tone.level[v] = std::uint8_t(v);
    // The saturation table is left empty here, and this flag is what keeps the run from indexing
    // it.
    steps.tone.saturation_is_identity = true;
    steps.in_channels = channels;
    return steps;
}

int PointwiseSteps::out_channels() const
{
    int channels = in_channels;
    // Both effects lay alpha over white and spread grey to three channels, whatever came in.
    if (invert || greyscale)
        channels = 3;
    // Checked after the widening above and before flattening: RGBA passes if inversion or
    // greyscale is also on, but flatten alone does not help, as it runs later.
    if (invert_channels && channels != 3)
        throw std::runtime_error("カラフル反転には赤・緑・青の3チャンネルの画像が必要です（この画像は"
            + std::to_string(channels) + "チャンネル）");
    if (flatten && (channels == 2 || channels == 4))
        --channels;
    return channels;
}

namespace {

// One pixel on its way through the pointwise steps.
struct Pixel {
    int r, g, b, a;
    // These track what the pixel still is, not what the input was: each conversion clears its
    // flag, so repeating it does nothing.
    bool grey, alpha;

    void to_rgb()
    {
        lay_over_white();
        grey = false;
    }
    void lay_over_white()
    {
        if (alpha) {
            r = over_white(std::uint8_t(r), std::uint8_t(a));
            // For grey, r has just been laid over white, so the other two copy the result.
            g = grey ? r : over_white(std::uint8_t(g), std::uint8_t(a));
            b = grey ? r : over_white(std::uint8_t(b), std::uint8_t(a));
            alpha = false;
        }
    }
};

// The tone alone, which is all most conversions need: no channel changes.
template <int Channels>
void run_tone(const ToneTables& tone, const std::uint8_t* in, std::uint8_t* out, int width)
{
    const std::uint8_t* level = tone.level.data();
    // Grey has no colour to saturate, so one and two channels need the level table only. The
    // branch also keeps in[1] and in[2] below from being read for them.
    if (Channels <= 2 || tone.saturation_is_identity) {
        constexpr int kColours = Channels <= 2 ? 1 : 3;
        for (int x = 0; x < width; ++x, in += Channels, out += Channels) {
            for (int c = 0; c < kColours; ++c)
                out[c] = level[in[c]];
            if constexpr (Channels == 2 || Channels == 4)
                out[Channels - 1] = in[Channels - 1];
        }
        return;
    }
    for (int x = 0; x < width; ++x, in += Channels, out += Channels) {
        const int r = level[in[0]], g = level[in[1]], b = level[in[2]];
        // Picks the 256 entries for this pixel's luma, measured after brightness and contrast; all
        // three colours then use that one row.
        const std::uint8_t* blend
            = tone.saturation.data() + 256 * luma(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
        out[0] = blend[r];
        out[1] = blend[g];
        out[2] = blend[b];
        if constexpr (Channels == 4)
            out[3] = in[3];
    }
}

template <int InChannels>
void run_steps(const PointwiseSteps& steps, const std::uint8_t* in, std::uint8_t* out, int width,
    int out_channels)
{
    constexpr bool kGrey = InChannels <= 2;
    constexpr bool kAlpha = InChannels == 2 || InChannels == 4;
    // Copies, so stores through `out` cannot make the compiler reload them.
    const bool invert = steps.invert, greyscale = steps.greyscale;
    const bool invert_channels = steps.invert_channels, flatten = steps.flatten && kAlpha;
    // With none of these steps the output has as many channels as the input, which run_tone relies
    // on as it advances both pointers alike.
    if (!invert && !greyscale && !invert_channels && !flatten) {
        run_tone<InChannels>(steps.tone, in, out, width);
        return;
    }
    const std::uint8_t* level = steps.tone.level.data();
    const bool saturate = !kGrey && !steps.tone.saturation_is_identity;
    for (int x = 0; x < width; ++x, in += InChannels) {
        Pixel p;
        if constexpr (kGrey) {
            p.r = p.g = p.b = level[in[0]];
        } else {
            p.r = level[in[0]], p.g = level[in[1]], p.b = level[in[2]];
        }
        p.a = kAlpha ? in[InChannels - 1] : 255;
        p.grey = kGrey;
        p.alpha = kAlpha;
        if (saturate) {
            const std::uint8_t* blend = steps.tone.saturation.data()
                + 256 * luma(std::uint8_t(p.r), std::uint8_t(p.g), std::uint8_t(p.b));
            p.r = blend[p.r], p.g = blend[p.g], p.b = blend[p.b];
        }
        // Alpha is laid over white before inverting, so a fully transparent pixel turns white and
        // then black.
        if (invert) {
            p.to_rgb();
            p.r = 255 - p.r, p.g = 255 - p.g, p.b = 255 - p.b;
        }
        if (greyscale) {
            p.to_rgb();
            p.r = p.g = p.b = luma(std::uint8_t(p.r), std::uint8_t(p.g), std::uint8_t(p.b));
        }
        if (invert_channels) // out_channels() checked that the pixel is RGB by now
            p.r = 255 - p.r, p.g = 255 - p.g, p.b = 255 - p.b;
        // Does nothing if inversion or greyscale has already laid the alpha.
        if (flatten)
            p.lay_over_white();
        switch (out_channels) {
        case 1:
            *out++ = std::uint8_t(p.r);
            break;
        case 2:
            *out++ = std::uint8_t(p.r), *out++ = std::uint8_t(p.a);
            break;
        case 3:
            *out++ = std::uint8_t(p.r), *out++ = std::uint8_t(p.g), *out++ = std::uint8_t(p.b);
            break;
        default:
            *out++ = std::uint8_t(p.r), *out++ = std::uint8_t(p.g), *out++ = std::uint8_t(p.b);
            *out++ = std::uint8_t(p.a);
            break;
        }
    }
}

} // namespace

// The channel count is worked out first, so an impossible channel-wise inversion throws before
// anything is written. `out` needs room for width * out_channels() bytes.
void PointwiseSteps::run(const std::uint8_t* in, std::uint8_t* out, int width) const
{
    const int channels = out_channels();
    switch (in_channels) {
    case 1:
        return run_steps<1>(*this, in, out, width, channels);
    case 2:
        return run_steps<2>(*this, in, out, width, channels);
    case 3:
        return run_steps<3>(*this, in, out, width, channels);
    default:
        return run_steps<4>(*this, in, out, width, channels);
    }
}

bool has_effect(const std::vector<std::string>& effects, std::string_view name)
{
    return std::find(effects.begin(), effects.end(), name) != effects.end();
}

Picture invert(const Picture& img)
{
    // Alpha is gone after this, so every remaining byte is a colour level and can be inverted
    // blindly.
    Picture result = to_rgb(img);
    std::uint8_t* p = result.data();
    for (std::size_t i = 0; i < result.size_bytes(); ++i)
        p[i] = std::uint8_t(255 - p[i]);
    return result;
}

Picture blur(const Picture& img)
{
    PictureRows rows(img);
    BlurRows blurred(rows);
    return collect(blurred);
}

Picture sharpen(const Picture& img)
{
    PictureRows rows(img);
    SharpenRows sharpened(rows);
    return collect(sharpened);
}

namespace {

// Whether the list holds an effect that needs neighbouring pixels.
bool has_filter_effect(const std::vector<std::string>& effects)
{
    // Indices 2 and 3 are blur and sharpen; this and make_pointwise_steps depend on the order of
    // effects_list.
    return has_effect(effects, effects_list[2]) || has_effect(effects, effects_list[3]);
}

} // namespace

// Leaves flatten off; a caller that wants no alpha sets it afterwards.
PointwiseSteps make_pointwise_steps(
    int channels, const std::vector<std::string>& effects, ToneTables tone)
{
    PointwiseSteps steps;
    steps.tone = std::move(tone);
    steps.in_channels = channels;
    steps.invert = has_effect(effects, effects_list[0]);
    steps.greyscale = has_effect(effects, effects_list[1]);
    // Channel-wise inversion comes after the filters; without them it joins
    // the other pointwise steps.
    steps.invert_channels = !has_filter_effect(effects) && has_effect(effects, effects_list[4]);
    return steps;
}

Picture apply_effects(const Picture& img, const std::vector<std::string>& effects,
    double brightness, double contrast, double saturation)
{
    // The levels are counted over the whole picture before any row is processed, since contrast
    // needs the mean.
    EffectRows rows(img, effects,
        make_tone_tables(count_levels(img), brightness, contrast, saturation), false);
    return collect(rows.output());
}

} // namespace dotart
