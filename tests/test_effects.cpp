/*
 * Checks the tone, inversion, greyscale, blur and sharpen steps of the picture conversion against
 * independent reference code and hand-worked pixels. Noise pictures go through apply_effects or
 * straight through the row stages, and the result is compared with a slow, plain version of the
 * same arithmetic. The comparisons are exact to the byte, so a change in rounding, clipping or
 * step order in the kernels shows up as a failure. Tone is applied first, then inversion, then
 * sharpening, whatever order the effect names are given in.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <dotart/conversion.h>

#include "core/colour.h"
#include "kernels/row_stages.h"
#include "picture_fixtures.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

// The filters alone, through the row stages the conversion chains.
Picture blur(const Picture& img)
{
    // Declared before the stage built on it, so it is still alive while collect gathers the
    // filtered rows.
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

// apply_effects picks effects by these exact strings. An unknown name changes nothing and gives no
// error, so a typo here would silently drop the effect from a test.
const std::string kInvert = "反転";
const std::string kGrey = "グレースケール";
const std::string kBlur = "ぼかし";
const std::string kSharpen = "シャープ";
const std::string kChannelInvert = "カラフル反転";

// The parameter is the channel count, 1 to 4. With 2 or 4 channels the last one is alpha.
class ToneForEveryColourModel : public ::testing::TestWithParam<int> { };

TEST_P(ToneForEveryColourModel, NeutralFactorsKeepEveryLevel)
{
    const Picture img = noise_picture(13, 7, GetParam());
    EXPECT_EQ(apply_effects(img, {}).value(), img);
    // An unknown name and explicit factors of 1.0 must behave like the defaults used above.
    EXPECT_EQ(apply_effects(img, { "not an effect" }, 1.0, 1.0, 1.0).value(), img);
}

TEST_P(ToneForEveryColourModel, ZeroBrightnessGivesBlackAndKeepsAlpha)
{
    const int channels = GetParam();
    const Picture img = noise_picture(9, 5, channels);
    const Picture dark = apply_effects(img, {}, 0.0, 1.0, 1.0).value();
    const bool alpha = img.has_alpha();
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            for (int c = 0; c < channels; ++c) {
                const bool is_alpha = alpha && c == channels - 1;
                EXPECT_EQ(level_at(dark, x, y, c), is_alpha ? level_at(img, x, y, c) : 0);
            }
        }
    }
}

std::string colour_model_name(const ::testing::TestParamInfo<int>& info)
{
    // Indexed by channel count, so slot 0 is only filler. A fifth value in the suite would need a
    // name here, or the lookup would read past the end.
    static const char* names[] = { "", "Grey", "GreyAlpha", "Rgb", "Rgba" };
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ToneForEveryColourModel, ::testing::Values(1, 2, 3, 4), colour_model_name);

// The tone written out plainly, one pixel and one formula at a time.
Picture plain_tone(const Picture& img, double brightness, double contrast, double saturation)
{
    // Moves a level away from or towards a reference: factor 0 gives the reference, 1 keeps the
    // level, more than 1 exaggerates the difference. Adding 0.5 before floor rounds halves up, and
    // the clamp keeps the later cast to a byte in range: blend(0, 3.0, 100) is 300, clipped to
    // 255.
    const auto blend = [](double reference, double factor, double level) {
        return std::clamp(std::floor(reference + factor * (level - reference) + 0.5), 0.0, 255.0);
    };
    const bool grey = img.channels() <= 2;
    Picture out = img;
    std::uint8_t* p = out.data();
    // Brightness must finish for the whole picture first, because the mean below is taken from the
    // brightened levels. Only colour bytes are touched, so alpha stays as it was.
    for (std::size_t i = 0; i < out.size_bytes(); i += out.channels()) {
        for (int c = 0; c < (grey ? 1 : 3); ++c)
            p[i + c] = std::uint8_t(blend(0, brightness, p[i + c]));
    }
    // Mean luminance, exactly: the sum of 299 R + 587 G + 114 B over 1000 N.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < out.size_bytes(); i += out.channels())
        sum += grey ? 1000u * p[i] : 299u * p[i] + 587u * p[i + 1] + 114u * p[i + 2];
    const std::uint64_t scale = 1000u * std::uint64_t(img.width()) * img.height();
    // Integer division that rounds halves up. Grey levels 1 and 2 give sum 3000 and scale 2000, so
    // (6000 + 2000) / 4000 = 2 for a true mean of 1.5.
    const double mean = double((2 * sum + scale) / (2 * scale));
    for (std::size_t i = 0; i < out.size_bytes(); i += out.channels()) {
        for (int c = 0; c < (grey ? 1 : 3); ++c)
            p[i + c] = std::uint8_t(blend(mean, contrast, p[i + c]));
        if (!grey) {
            // Taken after contrast and before the loop writes, so all three channels blend around
            // the same luma.
            const double l = luma(p[i], p[i + 1], p[i + 2]);
            for (int c = 0; c < 3; ++c)
                p[i + c] = std::uint8_t(blend(l, saturation, p[i + c]));
        }
    }
    return out;
}

TEST(Tone, MatchesTheBlendFormulasForEveryColourModel)
{
    // Each row is brightness, contrast, saturation. The rows mix extremes that clip with single
    // factors such as contrast 2.0 alone.
    const double factors[][3] = { { 1.2, 1.1, 1.3 }, { 0.1, 3.0, 0.0 }, { 3.0, 0.1, 3.0 },
        { 0.5, 0.5, 0.5 }, { 1.0, 2.0, 1.0 }, { 0.0, 1.0, 1.0 }, { 1.7, 0.3, 2.2 } };
    for (int channels : { 1, 2, 3, 4 }) {
        const Picture img = noise_picture(23, 11, channels, unsigned(channels));
        for (const auto& f : factors)
            EXPECT_EQ(
                apply_effects(img, {}, f[0], f[1], f[2]).value(), plain_tone(img, f[0], f[1], f[2]))
                << channels << " channels, factors " << f[0] << " " << f[1] << " " << f[2];
    }
}

TEST(Tone, ZeroSaturationMakesChannelsEqual)
{
    const Picture grey = apply_effects(noise_picture(16, 16, 3), {}, 1.0, 1.0, 0.0).value();
    for (std::size_t i = 0; i < grey.size_bytes(); i += 3) {
        EXPECT_EQ(grey.data()[i], grey.data()[i + 1]);
        EXPECT_EQ(grey.data()[i], grey.data()[i + 2]);
    }
}

TEST(Tone, LowContrastPullsEveryLevelTowardsTheMeanLuminance)
{
    const Picture img = noise_picture(32, 32, 3);
    double luminance = 0;
    for (std::size_t i = 0; i < img.size_bytes(); i += 3)
        luminance += 0.299 * img.data()[i] + 0.587 * img.data()[i + 1] + 0.114 * img.data()[i + 2];
    const double mean = std::floor(luminance / (32 * 32) + 0.5);

    const Picture flat = apply_effects(img, {}, 1.0, 0.1, 1.0).value();
    // The bound is 12.75 plus 1 for rounding, and it relies on the noise having a mean near
    // mid-range. With mean 128, level 0 becomes 115.2, stored as 115, which is 13 away; with mean
    // 100, level 255 would become 116 and exceed the bound.
    for (std::size_t i = 0; i < flat.size_bytes(); ++i)
        EXPECT_LE(std::abs(flat.data()[i] - mean), 0.1 * 255 / 2 + 1) << "at byte " << i;
}

TEST(Tone, StrongBrightnessClipsToWhite)
{
    const Picture grey100 = make_picture(4, 4, 3, [](int, int, int) { return 100; });
    const Picture bright = apply_effects(grey100, {}, 3.0, 1.0, 1.0).value();
    for (std::size_t i = 0; i < bright.size_bytes(); ++i)
        ASSERT_EQ(bright.data()[i], 255);
}

TEST(Tone, BlendsRoundHalfUp)
{
    // 0.5 * 3 = 1.5 rounds to 2; 0.5 * 1 = 0.5 rounds to 1.
    const Picture img = make_picture(2, 1, 1, [](int x, int, int) { return x == 0 ? 3 : 1; });
    const Picture half = apply_effects(img, {}, 0.5, 1.0, 1.0).value();
    EXPECT_EQ(level_at(half, 0, 0, 0), 2);
    EXPECT_EQ(level_at(half, 1, 0, 0), 1);
}

TEST(Effects, OnlyMembershipCountsNotOrderOrRepeats)
{
    const Picture img = noise_picture(12, 9, 3);
    const Picture expected = apply_effects(img, { kInvert, kSharpen }, 1.2, 0.9, 1.3).value();
    EXPECT_EQ(apply_effects(img, { kSharpen, kInvert }, 1.2, 0.9, 1.3).value(), expected);
    EXPECT_EQ(
        apply_effects(img, { kSharpen, kInvert, kSharpen, "x" }, 1.2, 0.9, 1.3).value(), expected);
    // Inversion comes first, then sharpening.
    EXPECT_EQ(expected,
        sharpen(apply_effects(apply_effects(img, {}, 1.2, 0.9, 1.3).value(), { "反転" }).value()));
}

TEST(Effects, ChannelInversionNeedsExactlyThreeChannels)
{
    for (int channels : { 1, 2, 4 }) {
        const Picture img = noise_picture(5, 5, channels);
        const Result<Picture> refused = apply_effects(img, { kChannelInvert });
        ASSERT_FALSE(refused) << channels;
        EXPECT_EQ(refused.error().kind, ErrorKind::needs_three_channels) << channels;
        // Inversion first makes the picture RGB, so the channel inversion can run.
        const Picture twice = apply_effects(img, { kChannelInvert, kInvert }).value();
        // For each level v of the RGB picture, 255 - (255 - v) = v, so only the conversion to RGB
        // remains.
        EXPECT_EQ(twice, to_rgb(img)) << "two inversions cancel, channels " << channels;
    }
    const Picture rgb = noise_picture(5, 5, 3);
    EXPECT_EQ(
        apply_effects(rgb, { kChannelInvert }).value(), apply_effects(rgb, { kInvert }).value());
}

TEST(Effects, InversionAndGreyscaleGiveRgbWithAlphaOverWhite)
{
    // One opaque red pixel, one fully transparent red pixel.
    const Picture rgba = make_picture(2, 1, 4,
        [](int x, int, int c) { return c == 3 ? (x == 0 ? 255 : 0) : (c == 0 ? 255 : 0); });
    const Picture inverted = apply_effects(rgba, { kInvert }).value();
    ASSERT_EQ(inverted.channels(), 3);
    EXPECT_EQ(level_at(inverted, 0, 0, 0), 0); // red inverted
    EXPECT_EQ(level_at(inverted, 0, 0, 1), 255);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(level_at(inverted, 1, 0, c), 0) << "transparent is white, inverted black";

    const Picture grey = apply_effects(rgba, { kGrey }).value();
    ASSERT_EQ(grey.channels(), 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(level_at(grey, 0, 0, c), luma(255, 0, 0));
        EXPECT_EQ(level_at(grey, 1, 0, c), 255);
    }
}

TEST(Effects, GreyscaleComesAfterSaturation)
{
    const Picture img = noise_picture(10, 10, 3);
    for (double saturation : { 0.0, 1.0, 2.5 }) {
        const Picture grey = apply_effects(img, { kGrey }, 1.0, 1.0, saturation).value();
        for (std::size_t i = 0; i < grey.size_bytes(); i += 3) {
            ASSERT_EQ(grey.data()[i], grey.data()[i + 1]);
            ASSERT_EQ(grey.data()[i], grey.data()[i + 2]);
        }
    }
}

// The two filters written as plain 2-D sums over clamped neighbours.
Picture plain_filter(const Picture& img, bool is_blur)
{
    // The weights sum to 16, so the 2-D products sum to 256, the divisor below.
    static constexpr int kBinomial[] = { 1, 4, 6, 4, 1 };
    const int w = img.width(), h = img.height(), ch = img.channels();
    // Coordinates outside the picture read the nearest edge pixel. In a 1x1 picture every
    // neighbour is the pixel itself, so both filters return it unchanged.
    const auto at = [&](int x, int y, int c) {
        return int(level_at(img, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1), c));
    };
    return make_picture(w, h, ch, [&](int x, int y, int c) {
        if (is_blur) {
            int sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    sum += kBinomial[dy + 2] * kBinomial[dx + 2] * at(x + dx, y + dy, c);
            // Adding 128 rounds halves up: a flat area of 200 sums to 51200, and 51328 / 256 =
            // 200.
            return std::min(255, (sum + 128) / 256);
        }
        const int sum = 8 * at(x, y, c) - at(x - 1, y, c) - at(x + 1, y, c) - at(x, y - 1, c)
            - at(x, y + 1, c);
        // Dividing by 4 gives the centre weight 2 and each neighbour -1/4, which sum to 1 and keep
        // flat areas. Results beside strong edges can leave the byte range, hence the clamp.
        return std::clamp(int(std::floor((sum + 2) / 4.0)), 0, 255);
    });
}

TEST(Effects, FiltersMatchPlainSumsAtEverySize)
{
    for (int channels : { 1, 2, 3, 4 }) {
        // Widths and heights below 5 are smaller than the blur window, so clamping acts on both
        // sides at once; 17x9 also has pixels whose whole window lies inside.
        for (auto [w, h] :
            { std::pair { 1, 1 }, { 2, 1 }, { 1, 3 }, { 3, 2 }, { 4, 5 }, { 5, 4 }, { 17, 9 } }) {
            const Picture img = noise_picture(w, h, channels, unsigned(w * 10 + h));
            EXPECT_EQ(blur(img), plain_filter(img, true)) << w << "x" << h << " " << channels;
            EXPECT_EQ(sharpen(img), plain_filter(img, false)) << w << "x" << h << " " << channels;
        }
    }
}

TEST(Effects, FiltersKeepFlatAreasAndActOnEdges)
{
    for (int channels : { 1, 2, 3, 4 }) {
        // Each channel has its own level, from 40 up to 190, so a filter that mixed neighbouring
        // channels would change the picture.
        const Picture flat
            = make_picture(9, 7, channels, [](int, int, int c) { return 40 + 50 * c; });
        EXPECT_EQ(blur(flat), flat) << channels;
        EXPECT_EQ(sharpen(flat), flat) << channels;
    }
    // A vertical edge from 50 to 200: blur softens it, sharpen steepens it.
    const Picture edge = make_picture(10, 3, 1, [](int x, int, int) { return x < 5 ? 50 : 200; });
    const Picture soft = blur(edge), sharp = sharpen(edge);
    // At x = 4 the column weights are 11 on 50 and 5 on 200, giving 96.875, stored as 97; at x = 5
    // they swap, giving 153. Sharpening gives 13 and 238 at the same places.
    EXPECT_GT(level_at(soft, 4, 1, 0), 50);
    EXPECT_LT(level_at(soft, 5, 1, 0), 200);
    EXPECT_LT(level_at(sharp, 4, 1, 0), 50);
    EXPECT_GT(level_at(sharp, 5, 1, 0), 200);
    EXPECT_EQ(level_at(soft, 0, 1, 0), 50) << "blur reaches two pixels, not more";
}

} // namespace
