// Palettes the artist controls: locked colours, an automatic colour count,
// the order of written palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <dotart/conversion.h>
#include <dotart/picture_io.h>

#include "core/colour.h"
#include "core/palette_order.h"
#include "io/palette_file.h"
#include "kernels/blocks.h"
#include "kernels/colour_count.h"
#include "kernels/median_cut.h"
#include "kernels/palette.h"
#include "picture_fixtures.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

const char* const kOutsidePhoto = "/usr/libexec/installed-tests/gdk-pixbuf/bug143608-comment.jpg";

float lab_distance(std::uint32_t x, std::uint32_t y)
{
    const auto p = oklab(std::uint8_t(x >> 16), std::uint8_t(x >> 8), std::uint8_t(x));
    const auto q = oklab(std::uint8_t(y >> 16), std::uint8_t(y >> 8), std::uint8_t(y));
    float sum = 0;
    for (std::size_t a = 0; a < 3; ++a)
        sum += (p[a] - q[a]) * (p[a] - q[a]);
    return std::sqrt(sum);
}

// The photo's blocks at pixel size 4, as the palette step sees them.
struct PhotoBlocks {
    ShrunkBlocks shrunk;
    std::vector<WeightedColour> colours;
};

std::optional<PhotoBlocks> outside_blocks()
{
    const Result<Picture> photo = read_picture(kOutsidePhoto);
    if (!photo)
        return std::nullopt;
    ConversionSettings settings;
    settings.pixel_size = 4;
    PhotoBlocks blocks { shrink_to_blocks(*photo, settings), {} };
    blocks.colours = count_colours(
        blocks.shrunk.blocks.small, blocks.shrunk.column_weight, blocks.shrunk.row_weight);
    return blocks;
}

struct LockCase {
    const char* name;
    int colours;
    // Locked colours: `nudged` of the photo's own unlocked palette, each a
    // few levels off, where a free entry would most want to be, then `extra`.
    std::size_t nudged;
    std::vector<std::uint32_t> extra;
};

// A free entry nearer than this to a locked colour (in OKLab, about a
// just-noticeable difference) would be that colour chosen a second time.
constexpr float kNearDuplicate = 0.02f;

} // namespace

TEST(LockedColours, AreInThePaletteExactlyAndNotChosenAgain)
{
    const std::optional<PhotoBlocks> blocks = outside_blocks();
    if (!blocks)
        GTEST_SKIP() << "gdk-pixbuf's test photo is not installed";
    const LockCase cases[] = {
        { "the photo's own colours", 16, 4, {} },
        { "colours the photo lacks", 8, 0, { 0xFF00FF, 0x00FFFF, 0x0000FF } },
        { "both", 16, 3, { 0xFF00FF, 0x00FF00 } },
        { "most of the count", 16, 12, {} },
        { "the whole count", 8, 8, {} },
        { "one colour, locked", 1, 0, { 0x123456 } },
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<PackedColour> plain = median_cut(blocks->colours, 16);
        std::vector<std::uint32_t> locked;
        for (std::size_t i = 0; i < c.nudged; ++i)
            locked.push_back(plain[i] ^ 0x030303);
        locked.insert(locked.end(), c.extra.begin(), c.extra.end());
        const std::vector<PackedColour> palette = median_cut(blocks->colours, c.colours, locked);
        ASSERT_GE(palette.size(), locked.size());
        EXPECT_LE(palette.size(), std::size_t(c.colours));
        // The photo has far more colours than any count here: every entry is used.
        EXPECT_EQ(palette.size(), std::size_t(c.colours));
        EXPECT_TRUE(std::equal(locked.begin(), locked.end(), palette.begin()));
        EXPECT_EQ(std::set<PackedColour>(palette.begin(), palette.end()).size(), palette.size());
        for (std::size_t i = locked.size(); i < palette.size(); ++i) {
            for (const std::uint32_t l : locked)
                EXPECT_GT(lab_distance(palette[i], l), kNearDuplicate)
                    << std::hex << palette[i] << " next to " << l;
        }
        // Chosen around the locked colours, the palette serves the photo
        // better than the locked colours beside a palette made without them.
        const auto served = [&](const std::vector<PackedColour>& entries) {
            double sum = 0, weight = 0;
            for (const WeightedColour& colour : blocks->colours) {
                float nearest = 1e9f;
                for (const PackedColour e : entries)
                    nearest = std::min(nearest, lab_distance(colour.colour, e));
                sum += double(colour.weight) * nearest;
                weight += double(colour.weight);
            }
            return sum / weight;
        };
        if (locked.size() < std::size_t(c.colours)) {
            std::vector<PackedColour> beside = locked;
            for (const PackedColour e : median_cut(blocks->colours, c.colours - int(locked.size())))
                beside.push_back(e);
            EXPECT_LT(served(palette), served(beside));
        }
        // The conversion takes that palette: its blocks show only its entries.
        ConversionSettings settings;
        settings.pixel_size = 4;
        settings.color_reduce = c.colours;
        settings.locked_colours = locked;
        const Result<Picture> photo = read_picture(kOutsidePhoto);
        const BlockPicture out = pixelate_blocks(*photo, settings).value();
        for (const std::uint32_t colour : distinct_colours(out.small))
            EXPECT_NE(std::find(palette.begin(), palette.end(), colour), palette.end())
                << std::hex << colour;
    }
}

// Locked colours that cannot be kept are the caller's mistake, not a
// palette quietly short of them.
TEST(LockedColours, MoreThanTheCountOrWithAFixedPaletteAreRefused)
{
    const Picture picture = Picture::create(8, 8, 3).value();
    ConversionSettings too_many;
    too_many.color_reduce = 2;
    too_many.locked_colours = { 0x000000, 0xFFFFFF, 0xFF0000 };
    ConversionSettings with_palette;
    with_palette.palette = { 0x000000, 0xFFFFFF };
    with_palette.color_reduce = 2;
    with_palette.locked_colours = { 0xFF0000 };
    for (const ConversionSettings& settings : { too_many, with_palette }) {
        const Result<BlockPicture> result = pixelate_blocks(picture, settings);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::bad_settings);
    }
}

namespace {

// The mean OKLab distance between two RGB pictures' pixels, in hundredths.
double mean_error(const Picture& original, const Picture& reduced)
{
    double sum = 0;
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            const std::uint8_t* p = original.row(y) + 3 * x;
            const std::uint8_t* q = reduced.row(y) + 3 * x;
            sum += lab_distance(pack_rgb(p[0], p[1], p[2]), pack_rgb(q[0], q[1], q[2]));
        }
    }
    return 100 * sum / (double(original.width()) * original.height());
}

// Four flat areas with a little grain, as a scan of a drawing: few colours
// serve it.
Picture flat_picture()
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> grain(-2, 2);
    const int levels[4][3]
        = { { 200, 40, 40 }, { 30, 120, 200 }, { 240, 230, 200 }, { 20, 20, 30 } };
    return make_picture(96, 64, 3, [&](int x, int y, int c) {
        return std::clamp(levels[(x >= 48) + 2 * (y >= 32)][c] + grain(random), 0, 255);
    });
}

} // namespace

TEST(AutomaticColourCount, FewestColoursUnderTheBound)
{
    const Picture photo = photo_like(96, 64), flat = flat_picture();
    const std::vector<std::uint32_t> ones(96, 1);
    for (const double bound : { 1.0, 2.3, 4.0 }) {
        SCOPED_TRACE(bound);
        std::map<const Picture*, int> counts;
        for (const Picture* picture : { &photo, &flat }) {
            Picture reduced = *picture;
            const int count = quantize_to_error(reduced, ones, ones, 256, bound);
            counts[picture] = count;
            EXPECT_LT(mean_error(*picture, reduced), bound);
            EXPECT_LE(distinct_colours(reduced).size(), std::size_t(count));
            // One colour fewer would not do.
            if (count > 1) {
                Picture fewer = *picture;
                quantize(fewer, ones, ones, count - 1);
                EXPECT_GE(mean_error(*picture, fewer), bound) << count - 1 << " colours do";
            }
        }
        EXPECT_LT(counts[&flat], counts[&photo]);
    }
    // The conversion reports the count it chose, and never exceeds the cap.
    ConversionSettings settings;
    settings.pixel_size = 1;
    settings.auto_colours = true;
    settings.max_error = 0.01;
    settings.color_reduce = 12;
    const BlockPicture capped = pixelate_blocks(photo, settings).value();
    EXPECT_EQ(capped.chosen_colours, 12);
    EXPECT_LE(distinct_colours(capped.small).size(), 12u);
    settings.max_error = 100;
    EXPECT_EQ(pixelate_blocks(flat, settings).value().chosen_colours, 1);
    // Locked colours are the least it can choose.
    settings.locked_colours = { 0xFF00FF, 0x00FF00, 0x0000FF };
    EXPECT_EQ(pixelate_blocks(flat, settings).value().chosen_colours, 3);
}

TEST(AutomaticColourCount, RefusedWithAFixedOrSharedPaletteOrOutOfRange)
{
    const Picture picture = flat_picture();
    ConversionSettings with_palette, shared, off_range, animation;
    for (ConversionSettings* s : { &with_palette, &shared, &off_range, &animation })
        s->auto_colours = true;
    with_palette.palette = { 0x000000 };
    with_palette.color_reduce = 1;
    shared.shared_palette = true;
    off_range.max_error = 0;
    animation.animation = ConversionSettings::Animation::gif;
    for (const ConversionSettings* s : { &with_palette, &shared, &off_range, &animation }) {
        const Result<BlockPicture> result = pixelate_blocks(picture, *s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::bad_settings);
    }
}

namespace {

float lightness(std::uint32_t c)
{
    return oklab(std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c))[0];
}

// The colours of a .gpl, in its order.
std::vector<std::uint32_t> gpl_colours(const std::string& text)
{
    std::vector<std::uint32_t> colours;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        unsigned r, g, b;
        if (std::sscanf(line.c_str(), "%u %u %u", &r, &g, &b) == 3)
            colours.push_back(r << 16 | g << 8 | b);
    }
    return colours;
}

// The PLTE entries of a PNG, in order (0xRRGGBB).
std::vector<std::uint32_t> plte_colours(const std::vector<std::uint8_t>& png)
{
    std::vector<std::uint32_t> colours;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16
            | std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::string(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8))
            == "PLTE") {
            for (std::size_t e = 0; e + 2 < length; e += 3) {
                const std::uint8_t* p = png.data() + at + 8 + e;
                colours.push_back(pack_rgb(p[0], p[1], p[2]));
            }
        }
        at += 12 + length;
    }
    return colours;
}

} // namespace

// Three hue families and the greys, shuffled: ramps gives the greys, then
// each family whole, every one dark to light.
TEST(PaletteOrder, RampsRunDarkToLightWithinEachHueFamily)
{
    const std::vector<std::vector<std::uint32_t>> families = {
        { 0x202020, 0x808080, 0xE0E0E0 }, // the greys come first
        { 0x400000, 0x800000, 0xC00000, 0xFF4040 },
        { 0x004000, 0x008000, 0x00C000, 0x40FF40 },
        { 0x000060, 0x0000A0, 0x0000E0, 0x4040FF },
    };
    std::vector<ListedColour> listed;
    for (const auto& family : families) {
        for (const std::uint32_t c : family)
            listed.push_back({ c, 1, listed.size() });
    }
    std::mt19937 random(5);
    std::shuffle(listed.begin(), listed.end(), random);
    order_palette(listed, PaletteOrder::ramps, PaletteOrder::none);
    std::vector<std::uint32_t> ordered;
    for (const ListedColour& c : listed)
        ordered.push_back(c.colour);
    ASSERT_EQ(ordered.size(), 15u);
    EXPECT_EQ(std::vector<std::uint32_t>(ordered.begin(), ordered.begin() + 3), families[0]);
    std::set<std::vector<std::uint32_t>> runs;
    for (std::size_t at = 3; at < ordered.size(); at += 4)
        runs.insert(
            { ordered.begin() + std::ptrdiff_t(at), ordered.begin() + std::ptrdiff_t(at + 4) });
    EXPECT_EQ(runs, std::set<std::vector<std::uint32_t>>(families.begin() + 1, families.end()));
}

// Both writers list one order: the .gpl and the indexed PNG's PLTE; by
// default each its own of before. Locked colours no block shows are listed too.
TEST(PaletteOrder, BothWritersListTheSameOrder)
{
    const Result<Picture> photo = read_picture(kOutsidePhoto);
    if (!photo)
        GTEST_SKIP() << "gdk-pixbuf's test photo is not installed";
    ConversionSettings settings;
    settings.pixel_size = 4;
    settings.color_reduce = 24;
    settings.locked_colours = { 0xFF00FF }; // far from any of the photo's browns
    const BlockPicture blocks = pixelate_blocks(*photo, settings).value();
    std::map<std::uint32_t, std::uint64_t> uses;
    std::vector<std::uint32_t> appearance;
    for (int y = 0; y < blocks.small.height(); ++y) {
        for (int x = 0; x < blocks.small.width(); ++x) {
            const std::uint8_t* p = blocks.small.row(y) + 3 * x;
            const std::uint32_t c = pack_rgb(p[0], p[1], p[2]);
            if (uses[c]++ == 0)
                appearance.push_back(c);
        }
    }
    ASSERT_EQ(uses.count(0xFF00FF), 0u);
    for (const PaletteOrder order :
        { PaletteOrder::own, PaletteOrder::ramps, PaletteOrder::frequency, PaletteOrder::none }) {
        SCOPED_TRACE(int(order));
        const PaletteLayout layout { order, settings.locked_colours };
        std::string text;
        encode_palette_to(
            "p", { &blocks }, [&](const void* d, std::size_t n) { text.append((const char*)d, n); },
            layout);
        const std::vector<std::uint32_t> gpl = gpl_colours(text);
        const std::vector<std::uint32_t> plte
            = plte_colours(encode_png(blocks, { "", true, layout }).value());
        ASSERT_EQ(gpl.size(), uses.size() + 1);
        EXPECT_EQ(std::set<std::uint32_t>(gpl.begin(), gpl.end()).count(0xFF00FF), 1u);
        if (order == PaletteOrder::own) {
            // The .gpl most used first, the PNG in order of appearance.
            for (std::size_t i = 1; i + 1 < gpl.size(); ++i)
                EXPECT_GE(uses[gpl[i - 1]], uses[gpl[i]]);
            appearance.push_back(0xFF00FF);
            EXPECT_EQ(plte, appearance);
            appearance.pop_back();
            continue;
        }
        EXPECT_EQ(gpl, plte);
        if (order == PaletteOrder::ramps) {
            const std::vector<int> ramp = hue_ramps(gpl);
            EXPECT_TRUE(std::is_sorted(ramp.begin(), ramp.end()));
            EXPECT_GT(ramp.back(), ramp.front()) << "one ramp for a whole photo";
            for (std::size_t i = 1; i < gpl.size(); ++i) {
                if (ramp[i] == ramp[i - 1]) {
                    EXPECT_LE(lightness(gpl[i - 1]), lightness(gpl[i])) << i;
                }
            }
        }
    }
}
