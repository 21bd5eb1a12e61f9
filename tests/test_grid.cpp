#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <QBuffer>

#include <dotart/batch.h>
#include <dotart/conversion.h>
#include <dotart/picture_io.h>

#include "core/colour.h"
#include "qt_fixtures.h"
#include "test_support.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

// Real pixel art nobody here drew: Dungeon Crawl's tiles, from the Debian
// package crawl-tiles-data, which the test command installs.
const std::filesystem::path kTiles = "/usr/share/crawl/dat/tiles";
// A camera photograph, from gdk-pixbuf's tests.
const std::filesystem::path kPhoto
    = "/usr/libexec/installed-tests/gdk-pixbuf/bug143608-comment.jpg";

bool have_corpus()
{
    return std::filesystem::is_directory(kTiles) && std::filesystem::exists(kPhoto);
}

// A tile sheet's region, laid over white as a conversion lays it.
Picture sprite(const char* sheet, int x0, int y0, int width, int height)
{
    const Picture whole = to_rgb(read_picture(kTiles / sheet).value());
    return make_picture(
        width, height, 3, [&](int x, int y, int c) { return level_at(whole, x0 + x, y0 + y, c); });
}

// Enlarged by `factor` as a nearest-neighbour scaler does (each output
// pixel shows the sprite pixel under its left or top edge), then moved
// `shift` pixels left and up by cutting them off.
Picture enlarged(const Picture& art, double factor, int shift)
{
    const int width = int(art.width() * factor) - shift;
    const int height = int(art.height() * factor) - shift;
    return make_picture(width, height, 3, [&](int x, int y, int c) {
        return level_at(art, int((x + shift) / factor), int((y + shift) / factor), c);
    });
}

// A slight blur: 1 6 1 / 8 along each side (a Gaussian of about half a pixel).
Picture blurred(const Picture& picture)
{
    const int w = picture.width(), h = picture.height();
    const auto at = [&](const Picture& p, int x, int y, int c) {
        return level_at(p, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1), c);
    };
    const Picture across = make_picture(w, h, 3, [&](int x, int y, int c) {
        return (at(picture, x - 1, y, c) + 6 * at(picture, x, y, c) + at(picture, x + 1, y, c) + 4)
            / 8;
    });
    return make_picture(w, h, 3, [&](int x, int y, int c) {
        return (at(across, x, y - 1, c) + 6 * at(across, x, y, c) + at(across, x, y + 1, c) + 4)
            / 8;
    });
}

std::vector<std::uint8_t> jpeg_of(const Picture& picture, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    to_qimage(picture).save(&buffer, "JPG", quality);
    return { bytes.begin(), bytes.end() };
}

std::vector<std::uint8_t> png_of(const Picture& picture)
{
    return encode_png(BlockPicture { picture,
                          [&] {
                              std::vector<int> map(std::size_t(picture.width()));
                              std::iota(map.begin(), map.end(), 0);
                              return map;
                          }(),
                          [&] {
                              std::vector<int> map(std::size_t(picture.height()));
                              std::iota(map.begin(), map.end(), 0);
                              return map;
                          }() })
        .value();
}

ConversionSettings recovery(GridSettings grid = { GridSettings::Kind::find })
{
    ConversionSettings settings;
    settings.grid = grid;
    settings.color_reduce = 256;
    settings.output_size = { OutputSize::Kind::small, 1 };
    return settings;
}

// The share of pixels within OKLab distance `reach` of the other picture's,
// or within four levels in every channel.
double share_close(const Picture& a, const Picture& b, float reach)
{
    int close = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const std::uint8_t* p = a.row(y) + x * 3;
            const std::uint8_t* q = b.row(y) + x * 3;
            const auto u = oklab(p[0], p[1], p[2]), v = oklab(q[0], q[1], q[2]);
            const float d = std::hypot(u[0] - v[0], u[1] - v[1], u[2] - v[2]);
            // OKLab's cube root makes one level off black (0, 1, 0) as far
            // as 0.06; a difference of a few levels is invisible anywhere.
            const bool levels = std::abs(p[0] - q[0]) <= 4 && std::abs(p[1] - q[1]) <= 4
                && std::abs(p[2] - q[2]) <= 4;
            close += d <= reach || levels;
        }
    }
    return double(close) / (a.width() * a.height());
}

struct RecoveryCase {
    double factor;
    int shift;
    bool blur, jpeg;
};

class GridRecovery : public ::testing::TestWithParam<RecoveryCase> { };

// A real sprite enlarged by whole and odd factors, moved, blurred or saved
// as JPEG comes back at its own size: exactly for a sharp PNG, and nearly
// everywhere within a barely visible difference when blurred. JPEG's halved
// colour loses the small saturated details of small cells for good; there
// the colours must be about as good as those at the true cells' centres.
TEST_P(GridRecovery, GivesTheSpriteBackAtItsOwnSize)
{
    DOTART_REQUIRE_INSTALLED(have_corpus(), "crawl-tiles-data and gdk-pixbuf-tests");
    const RecoveryCase& c = GetParam();
    const Picture art = sprite("player.png", 0, 0, 64, 32);
    Picture big = enlarged(art, c.factor, c.shift);
    if (c.blur)
        big = blurred(big);
    const std::vector<std::uint8_t> file = c.jpeg ? jpeg_of(big, 85) : png_of(big);
    const Result<BlockPicture> found = pixelate_bytes(file, recovery());
    ASSERT_TRUE(found) << error_kind_name(found.error().kind);
    EXPECT_NEAR(found->cell_width, c.factor, 0.02);
    EXPECT_NEAR(found->cell_height, c.factor, 0.02);
    ASSERT_EQ(found->small.width(), art.width());
    ASSERT_EQ(found->small.height(), art.height());
    if (!c.jpeg) {
        if (c.blur)
            EXPECT_GE(share_close(found->small, art, 0.05f), 0.99);
        else
            EXPECT_EQ(found->small, art);
        return;
    }
    const Picture decoded = to_rgb(decode_picture(file).value());
    const Picture centres = make_picture(art.width(), art.height(), 3, [&](int x, int y, int ch) {
        return level_at(
            decoded, int((x + 0.5) * c.factor) - c.shift, int((y + 0.5) * c.factor) - c.shift, ch);
    });
    // The palette step may merge a few of JPEG's near colours.
    EXPECT_GE(share_close(found->small, art, 0.05f),
        std::min(0.99, share_close(centres, art, 0.05f)) - 0.01);
}

INSTANTIATE_TEST_SUITE_P(Enlarged, GridRecovery,
    ::testing::Values(RecoveryCase { 3, 0, false, false }, RecoveryCase { 4.5, 2, false, false },
        RecoveryCase { 7.3, 3, false, false }, RecoveryCase { 10, 0, false, false },
        RecoveryCase { 4.5, 0, true, false }, RecoveryCase { 7.3, 1, true, false },
        RecoveryCase { 3, 0, false, true }, RecoveryCase { 7.3, 2, false, true },
        RecoveryCase { 10, 4, true, true }));

// The full-size output of a sharp enlargement has its blocks exactly where
// the picture's cells are: it is the picture again.
TEST(Grid, FullSizeBlocksFollowTheFoundLines)
{
    DOTART_REQUIRE_INSTALLED(have_corpus(), "crawl-tiles-data and gdk-pixbuf-tests");
    const Picture big = enlarged(sprite("main.png", 256, 256, 48, 40), 5.6, 2);
    ConversionSettings settings = recovery();
    settings.output_size = {};
    EXPECT_EQ(pixelate_blocks(big, settings).value().expand(), big);
}

// A named cell size finds the same lines; a picture that is no enlarged
// pixel art is refused, whatever else it shows.
TEST(Grid, NamedSizeAgreesAndPhotographsAreRefused)
{
    DOTART_REQUIRE_INSTALLED(have_corpus(), "crawl-tiles-data and gdk-pixbuf-tests");
    const Picture art = sprite("player.png", 64, 0, 48, 32);
    const Picture big = enlarged(art, 7.3, 1);
    const BlockPicture named
        = pixelate_blocks(big, recovery({ GridSettings::Kind::fixed, 7.3, 7.3 })).value();
    EXPECT_EQ(named.small, art);
    EXPECT_EQ(named.small, pixelate_blocks(big, recovery()).value().small);

    const Result<BlockPicture> photo = pixelate_file(kPhoto, recovery());
    ASSERT_FALSE(photo);
    EXPECT_EQ(photo.error().kind, ErrorKind::no_grid);
    // So is a flat picture, which has no edges at all.
    const Picture flat = make_picture(64, 64, 3, [](int, int, int) { return 90; });
    const Result<BlockPicture> none = pixelate_blocks(flat, recovery());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::no_grid);
}

// An animation's frames share one grid and one palette: two sprites as two
// frames of one enlargement come back, each exactly.
TEST(Grid, AnimationFramesShareOneGrid)
{
    DOTART_REQUIRE_INSTALLED(have_corpus(), "crawl-tiles-data and gdk-pixbuf-tests");
    const Picture first = sprite("player.png", 0, 0, 32, 32);
    const Picture second = sprite("player.png", 32, 0, 32, 32);
    Animation animation;
    for (const Picture* art : { &first, &second }) {
        const Picture big = enlarged(*art, 4.5, 1);
        Picture rgba = Picture::create(big.width(), big.height(), 4).value();
        for (std::size_t i = 0; i < std::size_t(big.width()) * big.height(); ++i) {
            std::memcpy(rgba.data() + 4 * i, big.data() + 3 * i, 3);
            rgba.data()[4 * i + 3] = 255;
        }
        animation.frames.push_back(rgba);
        animation.delays_ms.push_back(100);
    }
    const BlockAnimation blocks = pixelate_animation(animation, recovery()).value();
    ASSERT_EQ(blocks.frames.size(), 2u);
    EXPECT_EQ(blocks.frames[0].small, first);
    EXPECT_EQ(blocks.frames[1].small, second);
}

} // namespace
