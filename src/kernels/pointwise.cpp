/*
 * Takes rows of byte pixels through tone tables and the per-pixel steps that follow them. run()
 * works out the output layout, then picks a loop compiled for the input's channel count. If only
 * the tone applies, that loop is a plain table lookup; otherwise each pixel is widened into a
 * Pixel, changed in place by PixelSteps and packed again. out_channels() predicts the layout from
 * the same flags that PixelSteps acts on, so a change to either must be matched in the other. The
 * settings are only read during a run.
 */
#include "kernels/pointwise.h"

#include <string>

#include "core/colour.h"
#include "core/failure.h"

namespace dotart {

PointwiseSteps PointwiseSteps::plain(int channels)
{
    PointwiseSteps steps;
    steps.tone = ToneTables::identity();
    steps.in_channels = channels;
    return steps;
}

int PointwiseSteps::out_channels() const
{
    int channels = in_channels;
    // Both steps produce RGB even from grey. Two channels with keep_alpha thus become 4, and
    // flatten below then makes them 3; without keep_alpha they become 3 at once.
    if (invert || greyscale)
        channels = keep_alpha && (in_channels == 2 || in_channels == 4) ? 4 : 3;
    // Checked before flatten drops the alpha, so four channels fail here even when flatten is set.
    if (invert_channels && channels != 3)
        fail(ErrorKind::needs_three_channels, std::to_string(channels) + " channels");
    if (flatten && (channels == 2 || channels == 4))
        --channels;
    return channels;
}

namespace {

// One pixel on its way through the pointwise steps.
struct Pixel {
    // Ints leave room for products such as 255 * 255 in the premultiply step; values return to
    // bytes only when stored.
    int r, g, b, a;
    bool grey, alpha, keep_alpha;

    // Grey pixels already hold the same level in r, g and b, so becoming RGB only takes clearing
    // the flag.
    void to_rgb()
    {
        if (!keep_alpha)
            lay_over_white();
        grey = false;
    }
    void lay_over_white()
    {
        // Clearing `alpha` makes this a one-time step: inversion, greyscale and flatten may each
        // ask for it on the same pixel.
        if (alpha) {
            r = over_white(std::uint8_t(r), std::uint8_t(a));
            // r has already been laid over white here, so a grey pixel reuses the result.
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
    // Grey has no saturation to change, so one or two channels take this path whatever the
    // saturation table holds.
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
        // The table has 256 entries per luma, so luma 100 starts at entry 25600. Luma is taken
        // after the levels, not from the input.
        const std::uint8_t* blend = tone.saturation.data()
            + 256 * luma(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
        out[0] = blend[r];
        out[1] = blend[g];
        out[2] = blend[b];
        if constexpr (Channels == 4)
            out[3] = in[3];
    }
}

// The steps after the tone that a pixel goes through, in their order.
struct PixelSteps {
    bool invert, greyscale, invert_channels, flatten, premultiply;

    bool any() const { return invert || greyscale || invert_channels || flatten || premultiply; }

    void apply(Pixel& p) const
    {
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
        if (flatten)
            p.lay_over_white();
        if (premultiply) {
            // Adding 127 rounds to nearest: 100 at alpha 130 gives 13127 / 255 = 51, where plain
            // division would give 50. Alpha 255 leaves the value as it is.
            p.r = (p.r * p.a + 127) / 255;
            p.g = (p.g * p.a + 127) / 255;
            p.b = (p.b * p.a + 127) / 255;
        }
    }
};

// The pixel at `in` through the tone: levels (`level`, the data of
// steps.tone.level), then saturation if `saturate`.
template <int InChannels>
Pixel toned_pixel(
    const PointwiseSteps& steps, const std::uint8_t* level, const std::uint8_t* in, bool saturate)
{
    constexpr bool kGrey = InChannels <= 2;
    constexpr bool kAlpha = InChannels == 2 || InChannels == 4;
    Pixel p;
    if constexpr (kGrey) {
        p.r = p.g = p.b = level[in[0]];
    } else {
        p.r = level[in[0]], p.g = level[in[1]], p.b = level[in[2]];
    }
    // Without an alpha channel the pixel counts as opaque.
    p.a = kAlpha ? in[InChannels - 1] : 255;
    p.grey = kGrey;
    p.alpha = kAlpha;
    p.keep_alpha = steps.keep_alpha;
    if (saturate) {
        const std::uint8_t* blend = steps.tone.saturation.data()
            + 256 * luma(std::uint8_t(p.r), std::uint8_t(p.g), std::uint8_t(p.b));
        p.r = blend[p.r], p.g = blend[p.g], p.b = blend[p.b];
    }
    return p;
}

// Stores the pixel's first `out_channels` channels at `out`; returns the
// place after them.
std::uint8_t* store_pixel(const Pixel& p, std::uint8_t* out, int out_channels)
{
    switch (out_channels) {
    case 1:
        *out++ = std::uint8_t(p.r);
        break;
    // Reached by grey with alpha that is premultiplied but neither inverted, made grey nor
    // flattened.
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
    return out;
}

template <int InChannels>
void run_steps(const PointwiseSteps& steps, const std::uint8_t* in, std::uint8_t* out, int width,
    int out_channels)
{
    constexpr bool kGrey = InChannels <= 2;
    constexpr bool kAlpha = InChannels == 2 || InChannels == 4;
    // Copies, so stores through `out` cannot make the compiler reload them.
    const PixelSteps pixel_steps { steps.invert, steps.greyscale, steps.invert_channels,
        steps.flatten && kAlpha, steps.premultiply && kAlpha };
    // With no step left the output has as many channels as the input, which run_tone relies on.
    // Flatten and premultiply were masked above, so they don't keep opaque pictures off this path.
    if (!pixel_steps.any()) {
        run_tone<InChannels>(steps.tone, in, out, width);
        return;
    }
    const std::uint8_t* level = steps.tone.level.data();
    const bool saturate = !kGrey && !steps.tone.saturation_is_identity;
    for (int x = 0; x < width; ++x, in += InChannels) {
        Pixel p = toned_pixel<InChannels>(steps, level, in, saturate);
        pixel_steps.apply(p);
        // Output advances by its own channel count: inverted grey reads 1 byte and writes 3 per
        // pixel, so `out` must not share the input's buffer there.
        out = store_pixel(p, out, out_channels);
    }
}

} // namespace

void PointwiseSteps::run(const std::uint8_t* in, std::uint8_t* out, int width) const
{
    // Called before any pixel is written, so a failure leaves `out` untouched.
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

bool PointwiseSteps::change_nothing() const
{
    const bool alpha = in_channels == 2 || in_channels == 4;
    // Flatten and premultiply count only where there is alpha, matching the masks in run_steps.
    if (invert || greyscale || invert_channels || (alpha && (flatten || premultiply)))
        return false;
    if (in_channels >= 3 && !tone.saturation_is_identity)
        return false;
    for (int v = 0; v < 256; ++v) {
        if (tone.level[std::size_t(v)] != v)
            return false;
    }
    return true;
}

// flatten, keep_alpha and premultiply stay false here; a caller that wants them sets them on the
// result.
PointwiseSteps make_pointwise_steps(int channels, EffectSet effects, ToneTables tone)
{
    PointwiseSteps steps;
    steps.tone = std::move(tone);
    steps.in_channels = channels;
    steps.invert = effects.contains(Effect::invert);
    steps.greyscale = effects.contains(Effect::greyscale);
    // Channel-wise inversion comes after the filters; without them it joins
    // the other pointwise steps.
    const bool filters = effects.contains(Effect::blur) || effects.contains(Effect::sharpen);
    steps.invert_channels = !filters && effects.contains(Effect::invert_channels);
    return steps;
}

} // namespace dotart
