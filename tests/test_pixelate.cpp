#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>

#include <dotart/conversion.h>

#include "core/colour.h"
#include "core/parallel.h"
#include "kernels/detail_shrink.h"
#include "kernels/palette.h"
#include "kernels/resample.h"
#include "kernels/tent_rows.h"
#include "picture_fixtures.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

// Lengths of the runs of equal values in a map: the block widths.
std::vector<int> run_lengths(const std::vector<int>& map)
{
    std::vector<int> runs;
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (i == 0 || map[i] != map[i - 1])
            runs.push_back(0);
        ++runs.back();
    }
    return runs;
}

struct SizeCase {
    int width, height, pixel_size, small_width, small_height;
};

class PixelateSizes : public ::testing::TestWithParam<SizeCase> { };

TEST_P(PixelateSizes, KeepsSizeAndMakesFlatBlocks)
{
    const SizeCase& s = GetParam();
    for (int channels : { 1, 2, 3, 4 }) {
        const Picture img = noise_picture(s.width, s.height, channels);
        ConversionSettings settings;
        settings.pixel_size = s.pixel_size;
        settings.color_reduce = 8;
        const BlockPicture blocks = pixelate_blocks(img, settings).value();
        EXPECT_EQ(blocks.small.width(), s.small_width);
        EXPECT_EQ(blocks.small.height(), s.small_height);
        const Picture out = pixelate(img, s.pixel_size, 8).value();
        ASSERT_EQ(out.width(), s.width);
        ASSERT_EQ(out.height(), s.height);
        ASSERT_EQ(out.channels(), 3);
        EXPECT_EQ(out, blocks.expand());
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                // The first pixel of each block holds the block's colour.
                int bx = x, by = y;
                while (bx > 0 && blocks.column_of[bx - 1] == blocks.column_of[x])
                    --bx;
                while (by > 0 && blocks.row_of[by - 1] == blocks.row_of[y])
                    --by;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(level_at(out, x, y, c), level_at(out, bx, by, c));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Geometry, PixelateSizes,
    ::testing::Values(SizeCase { 100, 60, 16, 6, 3 }, SizeCase { 37, 23, 5, 7, 4 },
        SizeCase { 20, 10, 64, 1, 1 }, SizeCase { 20, 10, -3, 1, 1 }, SizeCase { 9, 4, 1, 9, 4 },
        SizeCase { 1, 1, 16, 1, 1 }, SizeCase { 50, 3, 4, 12, 1 }));

// The pipeline step by step, each stage a whole picture: the reference for
// the row-streamed path pixelate takes when no filter effect is chosen.
Picture step_by_step(const Picture& img, int pixel_size, int colours, double b, double c, double s,
    const std::vector<std::string>& effects)
{
    const int sw = std::max(1, img.width() / pixel_size),
              sh = std::max(1, img.height() / pixel_size);
    Picture small
        = to_rgb(shrink_tent(flatten_alpha(apply_effects(img, effects, b, c, s).value()), sw, sh));
    const auto widths = block_lengths(nearest_map(sw, img.width()), sw);
    const auto heights = block_lengths(nearest_map(sh, img.height()), sh);
    quantize(small, widths, heights, colours);
    return small;
}

TEST(Pixelate, StreamedPathEqualsStepByStepPath)
{
    struct Settings {
        int pixel_size, colours;
        double b, c, s;
        std::vector<std::string> effects;
    };
    const Settings table[] = {
        { 16, 16, 1.2, 1.1, 1.3, {} },
        { 5, 7, 0.4, 2.5, 0.0, { "反転" } },
        { 3, 64, 1.0, 1.0, 1.0, { "グレースケール" } },
        { 7, 256, 2.0, 0.5, 3.0, { "反転", "カラフル反転" } },
        { 1, 12, 1.1, 0.9, 1.6, { "グレースケール", "カラフル反転", "unknown" } },
        { 64, 3, 0.8, 1.4, 0.7, { "反転", "グレースケール" } },
        { 4, 16, 1.2, 1.1, 1.3, { "ぼかし", "シャープ", "カラフル反転" } },
        { 6, 9, 1.0, 1.0, 1.0, { "シャープ" } },
    };
    for (int channels : { 1, 2, 3, 4 }) {
        for (auto [w, h] : { std::pair { 53, 37 }, { 64, 48 }, { 17, 90 } }) {
            const Picture img = noise_picture(w, h, channels, unsigned(w * channels));
            for (const Settings& t : table) {
                std::optional<Picture> reference;
                try {
                    reference
                        = step_by_step(img, t.pixel_size, t.colours, t.b, t.c, t.s, t.effects);
                } catch (const std::runtime_error&) {
                }
                // Either both paths fail (channel-wise inversion on a
                // picture without three channels) or both give the same
                // blocks, however many bands of rows run at once.
                for (int threads : { 1, 3 }) {
                    std::optional<Picture> streamed;
                    try {
                        const ConversionSettings settings = ConversionSettings::of(t.pixel_size,
                            t.colours, t.b, t.c, t.s, EffectSet::from_names(t.effects));
                        streamed = pixelate_blocks(img, settings, { threads }).value().small;
                    } catch (const std::runtime_error&) {
                    }
                    EXPECT_EQ(streamed, reference)
                        << channels << " channels, " << w << "x" << h << ", block " << t.pixel_size
                        << ", " << threads << " threads";
                }
            }
        }
    }
}

// A photograph-sized picture split into bands of rows on four threads gives
// the blocks of one thread (the ThreadSanitizer build runs this too).
TEST(Pixelate, LargePictureInBandsMatchesOneThread)
{
    const Picture img = photo_like(1500, 1100);
    ConversionSettings settings;
    settings.pixel_size = 9;
    settings.brightness = 1.2;
    settings.effects = { Effect::blur, Effect::sharpen, Effect::invert_channels };
    const BlockPicture one = pixelate_blocks(img, settings, { 1 }).value();
    const BlockPicture four = pixelate_blocks(img, settings, { 4 }).value();
    EXPECT_EQ(four.small, one.small);
}

// Dithering mixes palette colours block by block: on a ramp with two
// colours, far more neighbouring blocks differ than without, yet every
// block stays flat and the colours stay within the count.
TEST(Pixelate, DitheringMixesBlocksWithinThePalette)
{
    const Picture ramp = make_picture(240, 60, 3, [](int x, int, int c) { return x + c * 5; });
    const auto transitions = [](const BlockPicture& blocks) {
        int count = 0;
        for (int y = 0; y < blocks.small.height(); ++y)
            for (int x = 1; x < blocks.small.width(); ++x)
                count += std::memcmp(
                             blocks.small.row(y) + 3 * x, blocks.small.row(y) + 3 * (x - 1), 3)
                    != 0;
        return count;
    };
    ConversionSettings settings;
    settings.pixel_size = 3;
    settings.color_reduce = 2;
    const int plain = transitions(pixelate_blocks(ramp, settings).value());
    for (Dither dither : { Dither::ordered, Dither::floyd_steinberg, Dither::atkinson,
             Dither::bayer2, Dither::bayer8 }) {
        settings.dither = dither;
        const BlockPicture blocks = pixelate_blocks(ramp, settings).value();
        EXPECT_GT(transitions(blocks), 4 * plain) << int(dither);
        EXPECT_LE(distinct_colours(blocks.expand()).size(), 2u) << int(dither);
        EXPECT_EQ(pixelate_blocks(ramp, settings, { 3 }).value().small, blocks.small)
            << "the same on several threads";
        for (int colours : { 1, 5, 64 }) {
            settings.color_reduce = colours;
            EXPECT_LE(distinct_colours(
                          pixelate_blocks(noise_picture(50, 40, 4), settings).value().expand())
                          .size(),
                std::size_t(colours));
        }
        settings.color_reduce = 2;
    }
}

// Dithering trades lightness, never hue: on a picture of every colour, each
// dithered block has about the hue (within 60 degrees, or grey on either
// side) of the entry it takes undithered, whatever the kind, with an
// adaptive palette and a fixed one alike.
TEST(Pixelate, DitheringKeepsTheHue)
{
    const Picture colourful = photo_like(120, 90);
    const auto hue_kept = [](const std::uint8_t* a, const std::uint8_t* b) {
        const auto p = oklab(a[0], a[1], a[2]), q = oklab(b[0], b[1], b[2]);
        const float cp = std::hypot(p[1], p[2]), cq = std::hypot(q[1], q[2]);
        return cp < 0.04f || cq < 0.04f || p[1] * q[1] + p[2] * q[2] >= 0.5f * cp * cq;
    };
    for (const bool fixed : { false, true }) {
        ConversionSettings settings;
        settings.pixel_size = 2;
        settings.color_reduce = 8;
        if (fixed)
            settings.palette = { 0x1a1c2c, 0x5d275d, 0xb13e53, 0xef7d57, 0xffcd75, 0xa7f070,
                0x38b764, 0x257179, 0x29366f, 0x3b5dc9, 0x41a6f6, 0x73eff7 };
        const BlockPicture plain = pixelate_blocks(colourful, settings).value();
        for (Dither dither : { Dither::ordered, Dither::floyd_steinberg, Dither::atkinson,
                 Dither::bayer2, Dither::bayer8 }) {
            settings.dither = dither;
            const BlockPicture dithered = pixelate_blocks(colourful, settings).value();
            int kept = 0, changed = 0;
            for (int y = 0; y < plain.small.height(); ++y)
                for (int x = 0; x < plain.small.width(); ++x) {
                    const std::uint8_t* a = plain.small.row(y) + 3 * x;
                    const std::uint8_t* b = dithered.small.row(y) + 3 * x;
                    kept += hue_kept(a, b);
                    changed += std::memcmp(a, b, 3) != 0;
                }
            EXPECT_EQ(kept, plain.small.width() * plain.small.height())
                << int(dither) << (fixed ? ", fixed palette" : "");
            EXPECT_GT(changed, 50) << int(dither) << ": dithering moved blocks";
        }
    }
}

TEST(Pixelate, BlockWidthsFollowTheNearestMap)
{
    EXPECT_EQ(run_lengths(nearest_map(6, 100)), (std::vector<int> { 17, 16, 17, 17, 16, 17 }));
    EXPECT_EQ(run_lengths(nearest_map(3, 60)), (std::vector<int> { 20, 20, 20 }));
    for (int w : { 16, 17, 31, 100, 1001 }) {
        for (int size : { 1, 2, 3, 8, 16 }) {
            const int sw = std::max(1, w / size);
            const auto runs = run_lengths(nearest_map(sw, w));
            ASSERT_EQ(int(runs.size()), sw);
            const auto [lo, hi] = std::minmax_element(runs.begin(), runs.end());
            EXPECT_GE(*lo, size) << w << "/" << size;
            EXPECT_LE(*hi - *lo, 1) << w << "/" << size;
        }
    }
}

// Settings outside their ranges come back as an error from every public
// conversion, none of them thrown, and the error names the setting; the
// edges of each range are taken.
TEST(Pixelate, SettingsOutOfRangeAreErrorsOfEveryConversion)
{
    struct Case {
        const char* name;
        void (*set)(ConversionSettings&);
        const char* named; // what the detail must name; nullptr: taken
    };
    const Case cases[] = {
        { "block size 0", [](ConversionSettings& s) { s.pixel_size = 0; }, "pixel_size" },
        { "negative block size", [](ConversionSettings& s) { s.pixel_size = -3; }, nullptr },
        { "no colours", [](ConversionSettings& s) { s.color_reduce = 0; }, "color_reduce" },
        { "257 colours", [](ConversionSettings& s) { s.color_reduce = 257; }, "color_reduce" },
        { "256 colours", [](ConversionSettings& s) { s.color_reduce = 256; }, nullptr },
        { "palette of 257", [](ConversionSettings& s) { s.palette.assign(257, 0); }, "a palette" },
        { "palette of 256", [](ConversionSettings& s) { s.palette.assign(256, 0); }, nullptr },
        { "scale 0",
            [](ConversionSettings& s) {
                s.output_size = { OutputSize::Kind::scaled, 0 };
            },
            "scale" },
        { "scale 65",
            [](ConversionSettings& s) {
                s.output_size = { OutputSize::Kind::scaled, 65 };
            },
            "scale" },
        { "grid cell below 1",
            [](ConversionSettings& s) {
                s.grid = { GridSettings::Kind::fixed, 0.5, 4 };
            },
            "grid cell" },
    };
    const Picture img = noise_picture(8, 8, 3);
    Animation animation;
    const Picture rgba = noise_picture(8, 8, 4);
    animation.frames = { rgba, rgba };
    animation.delays_ms = { 100, 100 };
    for (const Case& c : cases) {
        ConversionSettings settings = ConversionSettings::of(4, 16, 1.0, 1.0, 1.0, {});
        c.set(settings);
        const Result<BlockPicture> blocks = pixelate_blocks(img, settings);
        const Result<BlockAnimation> frames = pixelate_animation(animation, settings);
        if (!c.named) {
            EXPECT_TRUE(blocks) << c.name << ": " << blocks.error().detail;
            EXPECT_TRUE(frames) << c.name << ": " << frames.error().detail;
            continue;
        }
        for (const Error* error :
            { blocks ? nullptr : &blocks.error(), frames ? nullptr : &frames.error() }) {
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_EQ(error->kind, ErrorKind::bad_settings) << c.name;
            EXPECT_NE(error->detail.find(c.named), std::string::npos)
                << c.name << ": " << error->detail;
        }
    }
    // The design's form takes the block size and the colours as arguments.
    for (const auto& [pixel_size, colours] : { std::pair { 0, 16 }, { 4, 0 }, { 4, 257 } }) {
        const Result<Picture> art = pixelate(img, pixel_size, colours);
        ASSERT_FALSE(art) << pixel_size << ", " << colours;
        EXPECT_EQ(art.error().kind, ErrorKind::bad_settings);
    }
    EXPECT_TRUE(pixelate(img, 4, 256));
    // An empty picture is an error too, not a crash.
    EXPECT_FALSE(pixelate_blocks(Picture {}, ConversionSettings {}));
    EXPECT_FALSE(apply_effects(Picture {}, {}));
}

// The settings that would divide by zero have no output size, rather than
// ending the process.
TEST(Pixelate, BlockSizeZeroHasNoOutputSize)
{
    ConversionSettings settings;
    settings.pixel_size = 0;
    settings.output_size = { OutputSize::Kind::small, 1 };
    const Dimensions size = output_dimensions(64, 48, settings);
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(size.height, 0);
    settings.pixel_size = 16;
    EXPECT_EQ(output_dimensions(64, 48, settings).width, 4);
}

// A picture is made only at a size it can have.
TEST(Picture, CreationRefusesSizesAndChannelsItCannotHave)
{
    const struct {
        int width, height, channels;
    } refused[] = { { 0, 5, 3 }, { 5, 0, 3 }, { -1, 5, 3 }, { 5, -7, 1 }, { 5, 5, 0 }, { 5, 5, 5 },
        { 5, 5, -1 } };
    for (const auto& r : refused) {
        const Result<Picture> picture = Picture::create(r.width, r.height, r.channels);
        ASSERT_FALSE(picture) << r.width << " x " << r.height << " x " << r.channels;
        EXPECT_EQ(picture.error().kind, ErrorKind::bad_settings)
            << r.width << " x " << r.height << " x " << r.channels << ": "
            << picture.error().detail;
        EXPECT_THROW((void)Picture::create(r.width, r.height, r.channels).value(), Failure);
    }
    for (int channels = 1; channels <= 4; ++channels) {
        const Result<Picture> picture = Picture::create(3, 2, channels);
        ASSERT_TRUE(picture) << channels;
        EXPECT_EQ(picture->width(), 3);
        EXPECT_EQ(picture->height(), 2);
        EXPECT_EQ(picture->channels(), channels);
        EXPECT_EQ(picture->size_bytes(), std::size_t(6 * channels));
    }
}

TEST(Pixelate, NeverMoreColoursThanAsked)
{
    const Picture img = noise_picture(64, 48, 3, 11);
    for (int colours : { 1, 2, 3, 8, 16, 255, 256 }) {
        const auto found = distinct_colours(pixelate(img, 1, colours).value()).size();
        EXPECT_LE(found, std::size_t(colours));
        EXPECT_GE(found, std::size_t(std::min(colours, 2))) << "palette should use its room";
    }
}

TEST(Pixelate, BlockSizeOneWithRoomForEveryColourKeepsThePicture)
{
    const Picture img = make_picture(
        20, 12, 3, [](int x, int y, int c) { return (x / 4 * 40 + y / 3 * 17 + c * 90) % 256; });
    ASSERT_LE(distinct_colours(img).size(), 256u);
    EXPECT_EQ(pixelate(img, 1, 256).value(), img);
}

TEST(Pixelate, TransparentAreasBecomeWhiteWithoutBleeding)
{
    // Left half opaque blue, right half transparent but holding red.
    const Picture img = make_picture(32, 16, 4, [](int x, int, int c) {
        if (c == 3)
            return x < 16 ? 255 : 0;
        return x < 16 ? (c == 2 ? 255 : 0) : (c == 0 ? 255 : 0);
    });
    // The tent reaches into the neighbouring block, so blue and white mix;
    // the red hidden under the transparent pixels must not show (red > green).
    const Picture out = pixelate(img, 16, 4).value();
    for (int x : { 0, 31 }) {
        EXPECT_EQ(level_at(out, x, 0, 0), level_at(out, x, 0, 1)) << x;
        EXPECT_EQ(level_at(out, x, 0, 2), 255) << x;
    }
    EXPECT_LT(level_at(out, 0, 0, 0), level_at(out, 31, 0, 0)) << "left is bluer";
    const Picture wide = pixelate(img, 4, 4).value();
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(level_at(wide, 31, 0, c), 255) << "far from the blue, transparent is white";
}

// With alpha kept every block is fully opaque or fully transparent, and an
// opaque block's colour comes from what covers it: the red under the
// transparent half never shows, whatever effect runs or channels arrive.
TEST(Pixelate, KeptAlphaGivesWholeBlocksWithoutHiddenColour)
{
    struct Case {
        int channels;
        std::vector<std::string> effects;
    };
    const Case cases[] = { { 4, {} }, { 4, { "ぼかし" } }, { 4, { "反転" } }, { 2, {} },
        { 2, { "グレースケール", "シャープ" } } };
    for (const Case& c : cases) {
        // Left 40 columns opaque (blue, or dark grey), right 24 transparent
        // and holding red (or white).
        const Picture img = make_picture(64, 16, c.channels, [&](int x, int, int channel) {
            if (channel == c.channels - 1)
                return x < 40 ? 255 : 0;
            if (c.channels == 2)
                return x < 40 ? 40 : 255;
            return x < 40 ? (channel == 2 ? 255 : 0) : (channel == 0 ? 255 : 0);
        });
        ConversionSettings settings;
        settings.pixel_size = 8;
        settings.color_reduce = 4;
        settings.keep_alpha = true;
        settings.effects = EffectSet::from_names(c.effects);
        const BlockPicture blocks = pixelate_blocks(img, settings).value();
        ASSERT_EQ(blocks.small.channels(), 4);
        const std::string name = std::to_string(c.channels) + " channels, "
            + std::to_string(c.effects.size()) + " effects";
        // Without alpha kept, the same picture laid over white: the colour
        // the opaque blocks must have, as no transparency mixes into them.
        settings.keep_alpha = false;
        const Picture opaque
            = pixelate_blocks(flatten_alpha(make_picture(64, 16, c.channels,
                                  [&](int x, int, int channel) {
                                      if (channel == c.channels - 1)
                                          return 255;
                                      return level_at(img, std::min(x, 39), 0, channel);
                                  })),
                settings)
                  .value()
                  .small;
        for (int x = 0; x < 8; ++x) {
            const int alpha = level_at(blocks.small, x, 0, 3);
            EXPECT_EQ(alpha, x < 5 ? 255 : 0) << name << ", block " << x;
            // Within a level: sharpening overshoots at the edge of the
            // alpha, which clamps, and moves the colour by a rounding step.
            for (int channel = 0; channel < 3; ++channel) {
                const int expected = x < 5 ? level_at(opaque, x, 0, channel) : 0;
                EXPECT_NEAR(level_at(blocks.small, x, 0, channel), expected, 1)
                    << name << ", block " << x << ", channel " << channel;
            }
        }
    }
}

// A picture without alpha gives the same blocks with or without it kept,
// all opaque.
TEST(Pixelate, KeptAlphaChangesNothingForOpaquePictures)
{
    const Picture img = noise_picture(90, 50, 3, 5);
    ConversionSettings settings;
    settings.pixel_size = 6;
    settings.color_reduce = 12;
    const Picture plain = pixelate_blocks(img, settings).value().small;
    settings.keep_alpha = true;
    const Picture kept = pixelate_blocks(img, settings).value().small;
    ASSERT_EQ(kept.channels(), 4);
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x) {
            ASSERT_EQ(level_at(kept, x, y, 3), 255);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(level_at(kept, x, y, c), level_at(plain, x, y, c)) << x << "," << y;
        }
}

// A fixed palette is used as it is, and "nearest" is judged by the eye:
// grey 105 looks nearer to white than to black in OKLab, though its levels
// are nearer to black.
TEST(Pixelate, FixedPaletteTakesThePerceptuallyNearestEntry)
{
    const std::vector<std::uint32_t> palette = { 0x000000, 0xFFFFFF, 0xFF0000, 0x0000FF };
    ConversionSettings settings;
    settings.pixel_size = 1;
    settings.palette = palette;
    settings.color_reduce = 4;
    const Picture grey = make_picture(4, 2, 3, [](int, int, int) { return 105; });
    EXPECT_EQ(level_at(pixelate_blocks(grey, settings).value().small, 0, 0, 0), 255);
    const Picture dark = make_picture(4, 2, 3, [](int, int, int) { return 80; });
    EXPECT_EQ(level_at(pixelate_blocks(dark, settings).value().small, 0, 0, 0), 0);

    const Picture noise = noise_picture(60, 40, 3, 9);
    for (Dither dither : { Dither::none, Dither::ordered, Dither::floyd_steinberg }) {
        settings.dither = dither;
        settings.pixel_size = 3;
        const BlockPicture blocks = pixelate_blocks(noise, settings).value();
        for (const std::uint32_t colour : distinct_colours(blocks.expand()))
            EXPECT_NE(std::find(palette.begin(), palette.end(), colour), palette.end())
                << std::hex << colour << " with dither " << int(dither);
    }
}

// A band that throws must not take the process down from its thread, and
// the caller must not see the error before the other bands are done with
// the memory they share.
TEST(RunInParallel, RethrowsTheFirstErrorAfterEveryTaskFinished)
{
    std::atomic<int> finished = 0;
    const auto run = [&](int failing) {
        run_in_parallel(4, [&](int i) {
            if (i == failing)
                throw std::runtime_error("task " + std::to_string(i));
            ++finished;
        });
    };
    for (int failing : { 0, 2 }) {
        finished = 0;
        try {
            run(failing);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "task " + std::to_string(failing));
        }
        EXPECT_EQ(finished, 3);
    }
}

TEST(TentWeights, EverySourceContributesAndWeightsSumToOne)
{
    for (auto [in, out] : { std::pair { 100, 6 }, { 17, 17 }, { 1000, 1 }, { 37, 7 }, { 5, 4 } }) {
        const TentWeights t = tent_weights(in, out);
        std::vector<int> used(in, 0);
        for (int i = 0; i < out; ++i) {
            std::int32_t sum = 0;
            for (int k = 0; k < t.count[i]; ++k) {
                sum += t.weights[t.offset[i] + k];
                if (t.weights[t.offset[i] + k] > 0)
                    used[t.first[i] + k] = 1;
            }
            EXPECT_EQ(sum, 1 << TentWeights::kWeightBits);
        }
        EXPECT_EQ(std::accumulate(used.begin(), used.end(), 0), in) << in << "->" << out;
    }
    const TentWeights same = tent_weights(9, 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(same.count[i], 1);
}

// --fast leaves at least two decoded pixels a block side, and reduces only
// when asked.
TEST(DecodeReduction, KeepsTwoPixelsABlockSide)
{
    const std::vector<std::pair<int, int>> table = { { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 },
        { 7, 2 }, { 8, 4 }, { 15, 4 }, { 16, 8 }, { 17, 8 }, { 1000, 8 }, { 0, 1 }, { -16, 1 } };
    for (const auto& [pixel_size, reduction] : table) {
        ConversionSettings settings;
        settings.pixel_size = pixel_size;
        EXPECT_EQ(decode_reduction(settings), 1) << pixel_size;
        settings.fast = true;
        EXPECT_EQ(decode_reduction(settings), reduction) << pixel_size;
    }
}

TEST(TentShrink, KeepsConstantsAndTheMean)
{
    const Picture flat = make_picture(50, 30, 3, [](int, int, int c) { return 10 + 100 * c; });
    EXPECT_EQ(shrink_tent(flat, 7, 4),
        make_picture(7, 4, 3, [](int, int, int c) { return 10 + 100 * c; }));

    const Picture ramp = make_picture(64, 64, 1, [](int x, int, int) { return x * 4; });
    const Picture small = shrink_tent(ramp, 4, 4);
    double mean = 0;
    for (std::size_t i = 0; i < small.size_bytes(); ++i)
        mean += small.data()[i];
    EXPECT_NEAR(mean / small.size_bytes(), 126.0, 2.0);
    EXPECT_LT(level_at(small, 0, 0, 0), level_at(small, 3, 0, 0));
}

// The shrink feeds source rows two at a time through a ring of sums; the
// result must be the weights summed straight from the tables: every row
// count odd or even, every band split, every vector tail.
TEST(TentShrink, EqualsTheWeightsSummedStraight)
{
    struct Case {
        int width, height, out_width, out_height;
    };
    const Case cases[] = { { 53, 37, 3, 2 }, { 64, 48, 4, 3 }, { 17, 90, 17, 5 },
        { 40, 41, 13, 41 }, { 33, 7, 2, 1 }, { 9, 100, 1, 33 } };
    for (int channels : { 1, 3, 4 }) {
        for (const Case& t : cases) {
            const Picture img = noise_picture(t.width, t.height, channels, unsigned(t.height));
            const TentWeights columns = tent_weights(t.width, t.out_width);
            const TentWeights rows = tent_weights(t.height, t.out_height);
            Picture expected = Picture::create(t.out_width, t.out_height, channels).value();
            for (int j = 0; j < t.out_height; ++j) {
                std::vector<std::int32_t> sums(std::size_t(t.width) * channels);
                for (int k = 0; k < rows.count[j]; ++k) {
                    for (std::size_t i = 0; i < sums.size(); ++i)
                        sums[i] += rows.weights[rows.offset[j] + k] * img.row(rows.first[j] + k)[i];
                }
                for (std::int32_t& sum : sums)
                    sum = (sum + (1 << (kTentRowDrop - 1))) >> kTentRowDrop;
                for (int i = 0; i < t.out_width; ++i) {
                    for (int c = 0; c < channels; ++c) {
                        std::int32_t sum = 0;
                        for (int k = 0; k < columns.count[i]; ++k)
                            sum += columns.weights[columns.offset[i] + k]
                                * sums[std::size_t(columns.first[i] + k) * channels + c];
                        const int shift = TentWeights::kWeightBits + 8;
                        expected.row(j)[i * channels + c]
                            = std::uint8_t(std::clamp((sum + (1 << (shift - 1))) >> shift, 0, 255));
                    }
                }
            }
            EXPECT_EQ(shrink_tent(img, t.out_width, t.out_height), expected)
                << t.width << "x" << t.height << " to " << t.out_width << "x" << t.out_height;

            // In bands, each with a source of its own, as on separate threads.
            const TentShrink shrink(t.width, t.height, t.out_width, t.out_height);
            Picture banded = Picture::create(t.out_width, t.out_height, channels).value();
            for (int first = 0; first < t.out_height; first += 2) {
                PictureRows source(img);
                shrink.run(source, first, std::min(first + 2, t.out_height), banded);
            }
            EXPECT_EQ(banded, expected) << "in bands";
        }
    }
}

TEST(TentShrink, RowLoopsSumExactlyAtEveryLength)
{
    const TentRowLoops& loops = tent_row_loops();
    std::mt19937 random(3);
    for (std::size_t n : { 0, 1, 7, 8, 9, 31, 32, 100 }) {
        std::vector<std::uint8_t> a(n), b(n);
        for (std::size_t i = 0; i < n; ++i)
            a[i] = std::uint8_t(random()), b[i] = std::uint8_t(random());
        // The heaviest weights there are: a tent over one row has all 14 bits.
        const std::int32_t wa = 1 << TentWeights::kWeightBits, wb = 12345;
        std::vector<std::int32_t> acc(n), expected(n);
        for (std::size_t i = 0; i < n; ++i)
            expected[i] = wa * a[i] + wb * b[i];
        loops.start_two(a.data(), wa, b.data(), wb, acc.data(), n);
        EXPECT_EQ(acc, expected) << n;
        loops.add_two(b.data(), 7, a.data(), 11, acc.data(), n);
        loops.add(a.data(), wb, acc.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            expected[i] += 7 * b[i] + 11 * a[i] + wb * a[i];
        EXPECT_EQ(acc, expected) << n;
        loops.start(b.data(), wa, acc.data(), n);
        loops.finish(acc.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            expected[i] = (wa * b[i] + (1 << (kTentRowDrop - 1))) >> kTentRowDrop;
        EXPECT_EQ(acc, expected) << n;
    }
}

// A dark line `width` pixels wide at `degrees` from the horizontal through
// (cx, cy), on a light field: levels kField and kLine, `channels` alike.
constexpr int kField = 230, kLine = 20;

Picture line_picture(int side, int channels, double width, double degrees, double cx, double cy)
{
    const double a = degrees * std::numbers::pi / 180;
    return make_picture(side, side, channels, [&](int x, int y, int) {
        const double across = -(x + 0.5 - cx) * std::sin(a) + (y + 0.5 - cy) * std::cos(a);
        return std::abs(across) < width / 2 ? kLine : kField;
    });
}

// The least share of the line's contrast the shrunk picture keeps where
// the line crosses it: along each row of blocks (each column, for a line
// nearer the horizontal), the darkest block, then the lightest of those.
double weakest_crossing(const Picture& small, double degrees)
{
    const bool steep = std::abs(std::sin(degrees * std::numbers::pi / 180)) > std::sqrt(0.5);
    const int n = small.width();
    double weakest = 1;
    // The outermost blocks are left out: the line can leave through a corner.
    for (int i = 1; i + 1 < n; ++i) {
        int darkest = 255;
        for (int k = 0; k < n; ++k)
            darkest
                = std::min(darkest, steep ? level_at(small, k, i, 0) : level_at(small, i, k, 0));
        weakest = std::min(weakest, double(kField - darkest) / (kField - kLine));
    }
    return weakest;
}

// A thin dark line keeps at least a fifth of its contrast, and twice the
// tent's share, in every block it crosses under the detail shrink, at any
// angle, through the middle of the blocks or along their edges, where the
// tent keeps less than a seventh.
TEST(DetailShrink, KeepsThinDarkLinesTheTentLoses)
{
    struct Case {
        int block;
        double width, degrees;
        bool on_edge; // along the edges between blocks rather than their middles
    };
    const Case cases[] = {
        { 8, 1, 0, false },
        { 8, 1, 0, true },
        { 8, 1, 90, true },
        { 8, 1, 45, false },
        { 8, 1, 30, false },
        { 8, 1, 60, true },
        { 16, 1, 0, false },
        { 16, 1, 90, false },
        { 16, 1, 45, true },
        { 16, 2, 0, true },
        { 16, 2, 30, false },
        { 16, 2, 75, true },
    };
    for (const Case& t : cases) {
        const int side = t.block * 10;
        // The line's middle is a pixel's, just before an edge or a block's middle.
        const double centre = side / 2.0 - 0.5 + (t.on_edge ? 0 : t.block / 2.0);
        for (const int channels : { 1, 3 }) {
            const Picture img = line_picture(side, channels, t.width, t.degrees, centre, centre);
            const double detail = weakest_crossing(shrink_detail(img, 10, 10), t.degrees);
            const double tent = weakest_crossing(shrink_tent(img, 10, 10), t.degrees);
            EXPECT_GE(detail, std::max(0.2, 2 * tent))
                << "block " << t.block << ", width " << t.width << ", " << t.degrees
                << " degrees, channels " << channels;
            EXPECT_LT(tent, 0.15) << "block " << t.block << ", width " << t.width << ", "
                                  << t.degrees << " degrees";
        }
    }
}

// Away from any detail the detail shrink is the tent: a flat picture in
// every colour model, and the flat part of a picture with a line.
TEST(DetailShrink, FlatAreasComeOutAsTheTentGivesThem)
{
    for (const int channels : { 1, 2, 3, 4 }) {
        const Picture flat = make_picture(
            61, 37, channels, [](int, int, int c) { return c == 3 ? 200 : 40 + 60 * c; });
        for (const auto& [w, h] : { std::pair { 7, 4 }, std::pair { 61, 37 }, std::pair { 1, 1 } })
            EXPECT_EQ(shrink_detail(flat, w, h, 3), shrink_tent(flat, w, h)) << channels;
    }
    // Blocks 8 pixels, a line down column 20: blocks two or more away from
    // its block (column 2) read no pixel within its top-hat's reach.
    const Picture img = make_picture(
        96, 48, 3, [](int x, int y, int c) { return x == 20 ? 10 : 180 + (c == 1 ? y : 0); });
    const Picture detail = shrink_detail(img, 12, 6, 2), tent = shrink_tent(img, 12, 6);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 12; ++x) {
            if (std::abs(x - 2) < 2)
                continue;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(level_at(detail, x, y, c), level_at(tent, x, y, c)) << x << "," << y;
        }
    }
    EXPECT_LT(level_at(detail, 2, 3, 0), level_at(tent, 2, 3, 0) - 40);
}

// Smooth pictures (ramps, a dark bowl, a light cone on a dark floor) give
// no pixel that stands out from all eight neighbours where the tent's does
// not, and stay within four levels of the tent's everywhere (the cone's
// foot is a crease the top-hat sees a little of).
TEST(DetailShrink, SmoothGradientsGetNoIsolatedPixels)
{
    const std::function<int(int, int, int)> smooth[] = {
        [](int x, int, int) { return x * 255 / 127; },
        [](int x, int y, int c) { return (x + y) * 195 / 254 + 30 * c; },
        [](int x, int y, int) {
            return std::min(255, ((x - 64) * (x - 64) + (y - 60) * (y - 60)) / 20);
        },
        [](int x, int y, int) { return std::max(0, 255 - int(std::hypot(x - 50, y - 70) * 2.5)); },
    };
    for (std::size_t i = 0; i < std::size(smooth); ++i) {
        const Picture img = make_picture(128, 128, 3, smooth[i]);
        for (const int blocks : { 8, 16, 32 }) {
            const Picture detail = shrink_detail(img, blocks, blocks, 2);
            const Picture tent = shrink_tent(img, blocks, blocks);
            const auto stands_out = [](const Picture& p, int x, int y) {
                const int here = level_at(p, x, y, 0);
                int above = 0, below = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int there = level_at(p, x + dx, y + dy, 0);
                        above += (dx || dy) && here > there + 2;
                        below += (dx || dy) && here < there - 2;
                    }
                }
                return above == 8 || below == 8;
            };
            for (int y = 1; y + 1 < blocks; ++y) {
                for (int x = 1; x + 1 < blocks; ++x)
                    EXPECT_FALSE(stands_out(detail, x, y) && !stands_out(tent, x, y))
                        << "picture " << i << ", " << blocks << " blocks, at " << x << "," << y;
            }
            for (std::size_t k = 0; k < detail.size_bytes(); ++k)
                ASSERT_NEAR(detail.data()[k], tent.data()[k], 4)
                    << "picture " << i << ", " << blocks;
        }
    }
}

TEST(MedianCut, BlocksCountWithTheirArea)
{
    // Two colours, one on a wide block: with room for one colour the mean
    // leans towards the wide block's colour by area.
    const std::vector<WeightedColour> colours
        = { { pack_rgb(0, 0, 0), 3 }, { pack_rgb(200, 200, 200), 1 } };
    EXPECT_EQ(median_cut(colours, 1), (std::vector<PackedColour> { pack_rgb(50, 50, 50) }));
    EXPECT_EQ(median_cut(colours, 2).size(), 2u);
}

// After the cuts, each entry is moved to the mean of the colours nearest to
// it: a box's mean is not that when colours near a cut are nearer to the
// next box's mean. Moving stops once a round gains less than 0.1 %, hence
// the three levels of room.
TEST(MedianCut, EachEntryIsTheMeanOfTheColoursItTakes)
{
    const Picture noise = noise_picture(40, 30, 3, 17);
    const std::vector<std::uint32_t> ones(40, 1);
    const std::vector<WeightedColour> colours = count_colours(noise, ones, ones);
    for (int n : { 3, 6, 12 }) {
        const std::vector<PackedColour> palette = median_cut(colours, n);
        std::vector<std::array<double, 4>> taken(palette.size());
        for (const WeightedColour& c : colours) {
            auto& sum = taken[std::size_t(nearest_entry(palette, c.colour))];
            sum[0] += double(c.weight);
            for (int a = 0; a < 3; ++a)
                sum[std::size_t(a) + 1] += double(c.weight) * ((c.colour >> (16 - 8 * a)) & 0xFF);
        }
        for (std::size_t k = 0; k < palette.size(); ++k) {
            ASSERT_GT(taken[k][0], 0) << "entry " << k << " of " << n << " takes no colour";
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(double((palette[k] >> (16 - 8 * a)) & 0xFF),
                    taken[k][std::size_t(a) + 1] / taken[k][0], 3.0)
                    << "entry " << k << " of " << n << ", channel " << a;
        }
    }
}

// A small subject whose colour lies apart from a busy background keeps an
// entry of its own: the one red thing in a green picture is what a viewer
// looks at, even where giving it a colour costs the background a little.
// The backgrounds have more colours than the palette search takes one by
// one, so they are gathered into cells first.
struct RareColourCase {
    const char* name;
    std::array<int, 3> low, spread; // background: low + noise of this spread, per channel
    std::array<int, 3> subject;
    int subject_side; // a square of this side in a 200 x 150 picture
    int colours;
};

class RareColour : public ::testing::TestWithParam<RareColourCase> { };

TEST_P(RareColour, KeepsAnEntryOfItsOwn)
{
    const RareColourCase& t = GetParam();
    std::mt19937 random(5);
    Picture picture = make_picture(200, 150, 3, [&](int x, int y, int c) {
        const std::size_t a = std::size_t(c);
        return std::min(
            255, t.low[a] + (x + y) * t.spread[a] / 700 + int(random() % 40) * t.spread[a] / 80);
    });
    for (int y = 60; y < 60 + t.subject_side; ++y) {
        for (int x = 120; x < 120 + t.subject_side; ++x) {
            for (int c = 0; c < 3; ++c)
                picture.row(y)[x * 3 + c] = std::uint8_t(t.subject[std::size_t(c)]);
        }
    }
    const std::vector<std::uint32_t> ones(200, 1);
    ASSERT_GT(count_colours(picture, ones, ones).size(), kExactPoints);
    quantize(picture, ones, ones, t.colours);
    const std::uint8_t* got = picture.row(60) + 120 * 3;
    const auto want
        = oklab(std::uint8_t(t.subject[0]), std::uint8_t(t.subject[1]), std::uint8_t(t.subject[2]));
    const auto have = oklab(got[0], got[1], got[2]);
    const double distance = std::hypot(want[0] - have[0], want[1] - have[1], want[2] - have[2]);
    EXPECT_LT(distance, 0.05) << "the subject became " << int(got[0]) << ", " << int(got[1]) << ", "
                              << int(got[2]);
}

INSTANTIATE_TEST_SUITE_P(Palette, RareColour,
    ::testing::Values(
        RareColourCase { "RedOnFoliage", { 20, 80, 10 }, { 70, 140, 60 }, { 210, 25, 35 }, 9, 8 },
        RareColourCase { "KiteInTheSky", { 60, 110, 170 }, { 60, 80, 80 }, { 250, 140, 0 }, 7, 4 },
        RareColourCase {
            "YellowInTheForest", { 5, 30, 5 }, { 60, 90, 50 }, { 240, 220, 40 }, 8, 16 },
        RareColourCase { "BlueOnSand", { 170, 140, 90 }, { 80, 80, 70 }, { 20, 40, 200 }, 6, 8 }),
    [](const auto& info) { return std::string(info.param.name); });

// The entry nearest in RGB serves deep shadows worst: RGB distances
// undercount how different dark colours look. The worst-served 0.1 % of a
// picture, judged in OKLab, takes the entry nearest to it there instead:
// every pixel that leaves its RGB-nearest entry comes nearer to its own
// colour in OKLab, only a sliver of the picture moves, and the 99.9th
// percentile of the OKLab error drops.
TEST(Quantize, WorstServedColoursTakeTheEntryNearestInOklab)
{
    std::mt19937 random(3);
    // A forest floor: deep shadows under leaves, a few sunlit patches.
    const Picture forest = make_picture(200, 150, 3, [&](int x, int y, int c) {
        const int light = (x / 25 + y / 25) % 5 == 0 ? 140 : 0;
        const int base[] = { 4, 18, 6 };
        return std::min(255, base[c] + light + int(random() % 48) * (c == 1 ? 2 : 1));
    });
    const std::vector<std::uint32_t> ones(200, 1);
    const std::vector<PackedColour> palette = median_cut(count_colours(forest, ones, ones), 8);
    Picture reduced = forest;
    quantize(reduced, ones, ones, 8);
    const auto lab_distance = [](PackedColour a, PackedColour b) {
        const auto p = oklab(
            std::uint8_t(channel(a, 0)), std::uint8_t(channel(a, 1)), std::uint8_t(channel(a, 2)));
        const auto q = oklab(
            std::uint8_t(channel(b, 0)), std::uint8_t(channel(b, 1)), std::uint8_t(channel(b, 2)));
        return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    };
    std::vector<float> plain_error, error;
    int moved = 0;
    for (int y = 0; y < forest.height(); ++y) {
        for (int x = 0; x < forest.width(); ++x) {
            const std::uint8_t* in = forest.row(y) + 3 * x;
            const std::uint8_t* out = reduced.row(y) + 3 * x;
            const PackedColour colour = pack_rgb(in[0], in[1], in[2]);
            const PackedColour got = pack_rgb(out[0], out[1], out[2]);
            const PackedColour nearest = palette[std::size_t(nearest_entry(palette, colour))];
            ASSERT_NE(std::find(palette.begin(), palette.end(), got), palette.end());
            plain_error.push_back(lab_distance(colour, nearest));
            error.push_back(lab_distance(colour, got));
            if (got != nearest) {
                ++moved;
                EXPECT_LT(error.back(), plain_error.back()) << "at " << x << ", " << y;
            }
        }
    }
    const auto tail = [](std::vector<float> e) {
        const auto at = e.begin() + std::ptrdiff_t(double(e.size() - 1) * 0.999);
        std::nth_element(e.begin(), at, e.end());
        return *at;
    };
    EXPECT_GT(moved, 0);
    EXPECT_LE(moved, 200 * 150 / 100) << "more than a per cent of the picture moved";
    EXPECT_LT(tail(error), tail(plain_error));
}

// The adaptive palette's look-ups of the nearest entry, one colour at a
// time (skipping entries by their red level) and many at once (in floats),
// find what a look at every entry finds, ties included.
TEST(PaletteMatch, FindsWhatAFullSearchFinds)
{
    std::mt19937 random(11);
    for (int n : { 1, 2, 5, 16, 64, 256 }) {
        std::vector<PackedColour> palette;
        for (int i = 0; i < n; ++i) // few levels, so equal distances are common
            palette.push_back(pack_rgb(std::uint8_t(random() % 8 * 32),
                std::uint8_t(random() % 8 * 32), std::uint8_t(random() % 8 * 32)));
        const PaletteMatch match(palette, ColourMetric::rgb);
        std::vector<WeightedColour> colours;
        for (int i = 0; i < 3000; ++i)
            colours.push_back({ PackedColour(random() & 0xFFFFFF), 1 });
        const std::vector<PackedColour> found = match.nearest(colours);
        ASSERT_EQ(found.size(), colours.size());
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const PackedColour colour = colours[i].colour;
            const PackedColour want = palette[std::size_t(nearest_entry(palette, colour))];
            ASSERT_EQ(match.nearest(colour), want)
                << n << " entries, colour " << std::hex << colour;
            ASSERT_EQ(found[i], want) << n << " entries, colour " << std::hex << colour;
        }
    }
}

TEST(MedianCut, CutsWhereItRemovesTheMostError)
{
    // A heavy tight cluster and one light far outlier: cutting the outlier
    // off removes far more squared error than splitting the cluster.
    std::vector<WeightedColour> colours;
    for (int i = 0; i < 10; ++i)
        colours.push_back({ pack_rgb(std::uint8_t(i), 0, 0), 100 });
    colours.push_back({ pack_rgb(255, 255, 255), 1 });
    const auto palette = median_cut(colours, 2);
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_NE(std::find(palette.begin(), palette.end(), pack_rgb(255, 255, 255)), palette.end());
}

} // namespace
