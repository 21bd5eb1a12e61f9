#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include <map>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <zlib.h>

#include <dotart/conversion.h>
#include <dotart/picture_io.h>

#include "core/level_counts.h"
#include "io/formats.h"
#include "io/probe.h"
#include "kernels/orient.h"
#include "library_support.h"
#include "qt_fixtures.h"
#include "test_support.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

RowsDecoded count_into(LevelCounts& levels)
{
    return [&levels](const Picture& picture, int first, int end) {
        levels.add_rows(picture, first, end);
    };
}

const QString kData = QStringLiteral(DOTART_TEST_DATA);

TEST(PngWriter, WritesRgbThatReadsBackExactly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.png");
    for (const Picture& rgb :
        { noise_picture(31, 17, 3), pixelate(photo_like(40, 30), 4, 8).value() }) {
        save(path, rgb);
        EXPECT_EQ(load(path), rgb);
        const QByteArray bytes = read_bytes(path);
        ASSERT_GT(bytes.size(), 26);
        EXPECT_EQ(bytes[24], 8) << "8 bits per channel";
        EXPECT_EQ(bytes[25], 2) << "colour type RGB";
        QImage decoded(path);
        EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB888), to_qimage(rgb)) << "Qt agrees";
    }
}

// Runs of repeated rows are encoded without zlib; widths around the 258-byte
// copy limit and tiny widths are where that encoding has its edge cases.
TEST(PngWriter, RepeatedRowsDecodeExactlyAtAwkwardWidths)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("rows.png");
    for (int width : { 1, 2, 3, 86, 87, 88, 172, 173, 174, 300, 1000 }) {
        // Bands of 1, 2, 5 and 40 equal rows, then a lone row at the end.
        const int bands[] = { 1, 2, 5, 40, 1 };
        const Picture rgb = make_picture(width, 49, 3, [&](int x, int y, int c) {
            int band = 0;
            for (int start = 0; y >= start + bands[band]; start += bands[band])
                ++band;
            return (x / 4 * 37 + band * 91 + c * 50) % 256;
        });
        save(path, rgb);
        EXPECT_EQ(to_qimage(rgb), QImage(path).convertToFormat(QImage::Format_RGB888)) << width;
    }
}

TEST(PngWriter, StreamedBlocksGiveTheSameBytes)
{
    QTemporaryDir dir;
    const BlockPicture blocks
        = pixelate_blocks(photo_like(101, 67), ConversionSettings::of(8, 16, 1.1, 1.2, 0.9, {}))
              .value();
    save(dir.filePath("a.png"), blocks);
    save(dir.filePath("b.png"), blocks.expand());
    EXPECT_EQ(read_bytes(dir.filePath("a.png")), read_bytes(dir.filePath("b.png")));
}

// Writers given what they cannot write answer with an error of the kind
// that says why, as every public function that can fail does: nothing is
// thrown past them.
TEST(PngWriter, RefusalsAreErrorsNotThrows)
{
    QTemporaryDir dir;
    const std::filesystem::path out = fs_path(dir.filePath("out.png"));
    BlockPicture grey
        = pixelate_blocks(noise_picture(8, 8, 3), ConversionSettings::of(2, 4, 1, 1, 1, {}))
              .value();
    grey.small = Picture::create(grey.small.width(), grey.small.height(), 1).value();
    BlockAnimation uneven {
        { pixelate_blocks(noise_picture(8, 8, 3), ConversionSettings {}).value(),
            pixelate_blocks(noise_picture(9, 8, 3), ConversionSettings {}).value() },
        { 100, 100 }
    };
    const std::vector<std::pair<const char*, std::function<Error()>>> cases = {
        { "grey picture",
            [&] { return write_png(out, Picture::create(4, 4, 1).value()).error(); } },
        { "grey blocks", [&] { return write_png(out, grey).error(); } },
        { "grey blocks in memory", [&] { return encode_png(grey).error(); } },
        { "frames unlike", [&] { return encode_animation(uneven, AnimationFormat::gif).error(); } },
        { "no frames", [&] { return encode_animation({}, AnimationFormat::apng).error(); } },
    };
    const ErrorKind expected[] = { ErrorKind::needs_three_channels, ErrorKind::needs_three_channels,
        ErrorKind::needs_three_channels, ErrorKind::bad_settings, ErrorKind::bad_settings };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Error error(ErrorKind::internal);
        EXPECT_NO_THROW(error = cases[i].second()) << cases[i].first;
        EXPECT_EQ(error.kind, expected[i]) << cases[i].first;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out.png")));
}

TEST(PngWriter, FailureLeavesNoPartialFileAndKeepsTheOldOne)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on a process's file size to make a full disk with";
#else
    QTemporaryDir dir;
    EXPECT_THROW(save(dir.filePath("missing/out.png"), noise_picture(4, 4, 3)), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));

    const QString path = dir.filePath("out.png");
    save(path, noise_picture(4, 4, 3));
    const QByteArray before = read_bytes(path);
    {
        FileSizeLimit limit(4096);
        EXPECT_THROW(save(path, noise_picture(300, 300, 3)), std::runtime_error);
    }
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
#endif
}

struct ReadCase {
    const char* name;
    QImage::Format format; // written by Qt as PNG with this format
    int channels;
};

class ReadColourModels : public ::testing::TestWithParam<ReadCase> { };

TEST_P(ReadColourModels, ArriveAsDocumented)
{
    QTemporaryDir dir;
    QImage image(6, 4, GetParam().format);
    if (GetParam().format == QImage::Format_Indexed8) {
        image.setColorTable({ qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 0) });
        image.fill(1);
        image.setPixel(0, 0, 0);
    } else {
        image.fill(QColor(10, 20, 30, 128));
    }
    const QString path = dir.filePath("picture.png");
    ASSERT_TRUE(image.save(path, "PNG"));
    const Picture picture = load(path);
    EXPECT_EQ(picture.channels(), GetParam().channels);
    EXPECT_EQ(picture.width(), 6);
    EXPECT_EQ(picture.height(), 4);
}

INSTANTIATE_TEST_SUITE_P(Png, ReadColourModels,
    ::testing::Values(ReadCase { "Grey8", QImage::Format_Grayscale8, 1 },
        ReadCase { "Grey16", QImage::Format_Grayscale16, 1 },
        ReadCase { "Rgb", QImage::Format_RGB32, 3 }, ReadCase { "Rgba", QImage::Format_ARGB32, 4 },
        ReadCase { "Rgba16", QImage::Format_RGBA64, 4 },
        ReadCase { "PaletteWithTransparency", QImage::Format_Indexed8, 4 }),
    [](const auto& info) { return std::string(info.param.name); });

// WebP and TIFF read through libwebp and libtiff give the very pixels a
// lossless file holds, in the channels its colour model calls for: TIFF
// written by Qt (grey, RGB, RGBA, 16 bits, palette) and by libtiff's own
// tiffcp (tiles, LZW, ZIP), WebP lossless with and without alpha.
TEST(PictureReader, WebpAndTiffGiveTheStoredPixels)
{
    DOTART_SKIP_ON_WINDOWS("the Windows build's Qt writes no TIFF or WebP (qtimageformats) to make "
                           "them");
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QImage::Format format;
        const char* writer; // Qt's format name
        int channels;
    };
    const Case cases[] = {
        { "tiff grey", QImage::Format_Grayscale8, "TIFF", 1 },
        { "tiff rgb", QImage::Format_RGB888, "TIFF", 3 },
        { "tiff rgba", QImage::Format_RGBA8888, "TIFF", 4 },
        { "tiff 16-bit rgb", QImage::Format_RGBX64, "TIFF", 3 },
        { "tiff palette", QImage::Format_Indexed8, "TIFF", 3 },
        { "webp rgb", QImage::Format_RGB888, "WEBP", 3 },
        { "webp rgba", QImage::Format_RGBA8888, "WEBP", 4 },
    };
    for (const Case& c : cases) {
        QImage image = to_qimage(noise_picture(23, 17, 3, 5)).convertToFormat(c.format);
        if (c.format == QImage::Format_RGBA8888) // alpha only 0 or 255, so no rounding
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    image.setPixel(x, y, (x + y) % 3 ? image.pixel(x, y) | 0xff000000u : 0u);
        const QString path = dir.filePath("picture");
        QImageWriter writer(path, c.writer);
        if (std::string(c.writer) == "WEBP")
            writer.setQuality(100); // Qt's WebP writer goes lossless at 100
        ASSERT_TRUE(writer.write(image)) << c.name << ": " << writer.errorString().toStdString();
        const Picture picture = load(path);
        EXPECT_EQ(picture.channels(), c.channels) << c.name;
        QImage expected = image.convertToFormat(c.channels == 4 ? QImage::Format_RGBA8888
                : c.channels == 1                               ? QImage::Format_Grayscale8
                                                                : QImage::Format_RGB888);
        for (int y = 0; y < picture.height(); ++y)
            ASSERT_EQ(std::memcmp(picture.row(y), expected.constScanLine(y), picture.stride()), 0)
                << c.name << ", row " << y;
    }
    // An animated WebP gives its first frame as a still and every frame as
    // an animation (img2webp, lossless frames); one whose first frame's
    // header is damaged fails, rather than showing the next frame.
    const QString red = dir.filePath("red.png"), blue = dir.filePath("blue.png");
    QImage frame(12, 8, QImage::Format_RGB888);
    frame.fill(QColor(255, 0, 0));
    ASSERT_TRUE(frame.save(red, "PNG"));
    frame.fill(QColor(0, 0, 255));
    ASSERT_TRUE(frame.save(blue, "PNG"));
    QProcess img2webp;
    const QString animation = dir.filePath("animation.webp");
    img2webp.start("img2webp", { "-lossless", red, blue, "-o", animation });
    if (img2webp.waitForFinished(30000) && img2webp.exitCode() == 0) {
        const Picture first = load(animation);
        ASSERT_EQ(first.width(), 12);
        EXPECT_EQ(first.channels(), 4) << "an animation's canvas";
        EXPECT_EQ(first.row(4)[4 * 6], 255);
        EXPECT_EQ(first.row(4)[4 * 6 + 2], 0) << "the first frame is red";
        const Result<Animation> both = read_animation(animation.toStdString());
        ASSERT_TRUE(both);
        ASSERT_EQ(both->frames.size(), 2u);
        EXPECT_EQ(both->frames[1].row(4)[4 * 6 + 2], 255) << "the second frame is blue";
        QByteArray damaged = read_bytes(animation);
        damaged[damaged.indexOf("ANMF") + 3] = 'G';
        const Result<Picture> still
            = decode_picture({ reinterpret_cast<const std::uint8_t*>(damaged.constData()),
                std::size_t(damaged.size()) });
        ASSERT_FALSE(still);
        EXPECT_EQ(still.error().kind, ErrorKind::corrupt);
    }
    // A CMYK TIFF (written here byte by byte: 2 x 1, red and cyan ink) comes
    // out as the RGB of its inks.
    {
        QByteArray cmyk("II*\0\x08\0\0\0", 8);
        const auto put16 = [&cmyk](int v) { cmyk += char(v & 255), cmyk += char(v >> 8); };
        const auto put32 = [&](int v) { put16(v & 0xffff), put16(v >> 16); };
        const auto entry = [&](int tag, int type, int count, int value) {
            put16(tag), put16(type), put32(count);
            if (type == 3 && count == 1)
                put16(value), put16(0);
            else
                put32(value);
        };
        const int entries = 10, data = 8 + 2 + entries * 12 + 4, bits = data + 4;
        put16(entries);
        entry(256, 3, 1, 2); // width
        entry(257, 3, 1, 1); // height
        entry(258, 3, 4, bits); // 8 bits each, at `bits`
        entry(259, 3, 1, 1); // no compression
        entry(262, 3, 1, 5); // separated: CMYK
        entry(273, 4, 1, bits + 8); // the strip
        entry(277, 3, 1, 4); // samples
        entry(278, 3, 1, 1); // rows a strip
        entry(279, 4, 1, 8); // strip bytes
        entry(284, 3, 1, 1); // contiguous
        put32(0);
        ASSERT_EQ(cmyk.size(), data);
        cmyk += QByteArray(4, 0); // (padding, so that `bits` is even)
        for (int i = 0; i < 4; ++i)
            put16(8);
        cmyk += QByteArray("\0\xff\xff\0\xff\0\0\0", 8); // red, then cyan
        const Picture picture = decode_bytes(cmyk);
        ASSERT_EQ(picture.channels(), 3);
        EXPECT_EQ(std::vector<int>(picture.row(0), picture.row(0) + 6),
            (std::vector<int> { 255, 0, 0, 0, 255, 255 }));
    }
    // A TIFF's Orientation tag is its EXIF orientation (--auto-orient).
    const QString turned = dir.filePath("turned.tif");
    ASSERT_TRUE(to_qimage(noise_picture(9, 5, 3, 2)).save(turned, "TIFF"));
    QProcess tiffset;
    tiffset.start("tiffset", { "-s", "274", "6", turned });
    if (tiffset.waitForFinished(30000) && tiffset.exitCode() == 0) {
        EXPECT_EQ(probe_picture(fs_path(turned)).orientation, 6);
        EXPECT_EQ(load(turned), noise_picture(9, 5, 3, 2)) << "pixels as stored";
    }
    // The same pixels through libtiff's own writer, tiled and compressed.
    const QString plain = dir.filePath("plain.tif");
    ASSERT_TRUE(to_qimage(noise_picture(70, 50, 3, 8)).save(plain, "TIFF"));
    for (const char* options : { "-t -c lzw", "-t -c zip", "-s -c zip -r 7" }) {
        const QString copy = dir.filePath("copy.tif");
        QProcess tiffcp;
        tiffcp.start(
            "tiffcp", QString::fromLatin1(options).split(' ') + QStringList { plain, copy });
        if (!tiffcp.waitForFinished(30000) || tiffcp.exitCode() != 0)
            GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
        EXPECT_EQ(load(copy), noise_picture(70, 50, 3, 8)) << options;
    }
}

// HEIC and AVIF, as libheif's own heif-enc makes them from a photograph,
// come out at their size and near the photograph's colours (they are
// lossy); cut short, they fail as truncated.
TEST(PictureReader, HeicAndAvif)
{
    DOTART_SKIP_ON_WINDOWS("heif-enc, which makes the pictures, is a Linux program "
                           "(tests/windows/wine_cli.sh compares HEIC and AVIF with Linux)");
    QTemporaryDir dir;
    const QString source = dir.filePath("source.png");
    const Picture photo = photo_like(96, 64);
    ASSERT_TRUE(to_qimage(photo).save(source, "PNG"));
    for (const char* kind : { "heic", "avif" }) {
        const QString path = dir.filePath(QStringLiteral("photo.") + kind);
        QStringList arguments = { "-q", "90", "-o", path, source };
        if (std::string(kind) == "avif")
            arguments.prepend("-A");
        QProcess encoder;
        encoder.start("heif-enc", arguments);
        if (!encoder.waitForFinished(60000) || encoder.exitCode() != 0)
            GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
        const Picture picture = load(path);
        ASSERT_EQ(picture.width(), 96) << kind;
        ASSERT_EQ(picture.height(), 64) << kind;
        ASSERT_EQ(picture.channels(), 3) << kind;
        double difference = 0;
        for (int y = 0; y < 64; ++y)
            for (std::size_t i = 0; i < picture.stride(); ++i)
                difference += std::abs(int(picture.row(y)[i]) - int(photo.row(y)[i]));
        EXPECT_LT(difference / (96.0 * 64 * 3), 12) << kind << ": mean level difference";

        const QByteArray whole = read_bytes(path);
        write_bytes(path, whole.left(whole.size() * 2 / 3));
        const Result<Picture> cut = read_picture(fs_path(path));
        ASSERT_FALSE(cut) << kind;
        EXPECT_EQ(cut.error().kind, ErrorKind::truncated) << kind << ": " << cut.error().detail;
    }
}

// An AVIF's alpha channel comes out as its fourth channel; when the link
// from the alpha to the picture is damaged (libheif would then take the
// alpha for a picture of its own), the picture fails rather than lose its
// transparency without a word.
TEST(PictureReader, AvifAlphaOrAClearFailure)
{
    DOTART_SKIP_ON_WINDOWS("heif-enc, which makes the pictures, is a Linux program "
                           "(tests/windows/wine_cli.sh compares HEIC and AVIF with Linux)");
    QTemporaryDir dir;
    const QString source = dir.filePath("source.png");
    QImage checks(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            checks.setPixel(x, y, (x / 8 + y / 8) % 2 ? 0u : 0xFFC83232u);
    ASSERT_TRUE(checks.save(source, "PNG"));
    const QString path = dir.filePath("alpha.avif");
    QProcess encoder;
    encoder.start("heif-enc", { "-A", "-o", path, source });
    if (!encoder.waitForFinished(60000) || encoder.exitCode() != 0)
        GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
    const Picture picture = load(path);
    ASSERT_EQ(picture.channels(), 4);
    int clear = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            clear += picture.row(y)[4 * x + 3] < 128;
    EXPECT_EQ(clear, 32 * 32 / 2);

    QByteArray unlinked = read_bytes(path);
    const qsizetype link = unlinked.indexOf("auxl");
    ASSERT_GT(link, 0);
    unlinked[link + 3] = 'm';
    const Result<Picture> broken
        = decode_picture({ reinterpret_cast<const std::uint8_t*>(unlinked.constData()),
            std::size_t(unlinked.size()) });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ErrorKind::corrupt) << broken.error().detail;
}

// The level counts taken from the rows as they are decoded must equal a
// count of the decoded picture: JPEGs band by band, large and small, colour
// and grey, other formats through Qt in one go.
TEST(PictureReader, CountsLevelsWhileDecoding)
{
    QTemporaryDir dir;
    struct Case {
        const char* file;
        const char* format;
        int width, height;
        bool grey;
    };
    const Case cases[] = {
        { "large.jpg", "JPG", 2100, 1500, false },
        { "small.jpg", "JPG", 61, 37, false },
        { "grey.jpg", "JPG", 3000, 1100, true },
        { "photo.png", "PNG", 61, 37, false },
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.file);
        QImage image = to_qimage(photo_like(c.width, c.height));
        if (c.grey)
            image.convertTo(QImage::Format_Grayscale8);
        ASSERT_TRUE(image.save(path, c.format));
        LevelCounts levels;
        const Picture picture = read_picture(fs_path(path), count_into(levels)).value();
        const LevelCounts counted = count_levels(picture, 3);
        EXPECT_EQ(levels.colour_channels, c.grey ? 1 : 3) << c.file;
        EXPECT_EQ(levels.pixels, std::uint64_t(c.width) * std::uint64_t(c.height)) << c.file;
        EXPECT_EQ(levels.counts, counted.counts) << c.file;
    }
}

// A large JPEG that breaks off half way while its rows are being counted:
// the rows that never came are neither counted nor read.
TEST(PictureReader, LargeJpegCutShortFailsWhileRowsAreCounted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("large.jpg");
    ASSERT_TRUE(to_qimage(photo_like(2100, 1500)).save(path, "JPG"));
    const QByteArray whole = read_bytes(path);
    for (const qsizetype size : { whole.size() / 2, whole.size() - 200 }) {
        write_bytes(path, whole.left(size));
        LevelCounts levels;
        const Result<Picture> read = read_picture(fs_path(path), count_into(levels));
        ASSERT_FALSE(read) << "a JPEG of " << size << " bytes of " << whole.size() << " was read";
        EXPECT_EQ(read.error().kind, ErrorKind::truncated) << read.error().detail;
        EXPECT_EQ(read.error().path, fs_path(path));
    }
}

TEST(PictureReader, ReadsCheckedInFormats)
{
    struct Fixture {
        const char* file;
        int width, height, channels;
    };
    for (const Fixture& f :
        { Fixture { "interlaced.png", 24, 16, 3 }, Fixture { "cmyk.jpg", 16, 12, 3 },
            Fixture { "animated.gif", 8, 8, 3 }, Fixture { "mono1.png", 16, 8, 1 } }) {
        const Picture picture = load(kData + "/" + f.file);
        EXPECT_EQ(picture.width(), f.width) << f.file;
        EXPECT_EQ(picture.height(), f.height) << f.file;
        EXPECT_EQ(picture.channels(), f.channels) << f.file;
    }
    // An animated GIF gives its first frame: red.
    const Picture first = load(kData + "/animated.gif");
    EXPECT_EQ(level_at(first, 0, 0, 0), 255);
    EXPECT_EQ(level_at(first, 0, 0, 2), 0);
    // Interlacing does not change the pixels: left edge red, right edge blue-ish.
    const Picture gradient = load(kData + "/interlaced.png");
    EXPECT_GT(level_at(gradient, 0, 0, 0), 200);
    EXPECT_GT(level_at(gradient, 0, 15, 2), 200);
}

// A progressive JPEG keeps its coefficients until the last scan: its memory
// estimate covers them, where a baseline JPEG of the same picture costs
// four bytes a pixel. Many segments before the frame header (a large EXIF
// block, say) are skipped by their lengths.
TEST(MemoryEstimate, ProgressiveJpegCountsItsCoefficients)
{
    QTemporaryDir dir;
    const QImage image = to_qimage(photo_like(640, 480));
    std::map<bool, std::uint64_t> estimate, file_size;
    for (const bool progressive : { false, true }) {
        const QString path = dir.filePath(progressive ? "progressive.jpg" : "baseline.jpg");
        QImageWriter writer(path, "jpeg");
        writer.setProgressiveScanWrite(progressive);
        ASSERT_TRUE(writer.write(image));
        estimate[progressive] = memory_estimate(path);
        file_size[progressive] = std::uint64_t(QFileInfo(path).size());
    }
    // At least four bytes a pixel and the file, which is mapped while it is
    // read.
    EXPECT_GE(estimate[false], 640u * 480u * 4u + file_size[false]);
    // Beyond that, 4:2:0: the luma's 80 x 60 blocks and two chroma planes of
    // 40 x 30, at 128 bytes a block.
    EXPECT_EQ(estimate[true] - file_size[true],
        estimate[false] - file_size[false] + (80u * 60u + 2u * 40u * 30u) * 128u);

    // The same frame after 40 segments of 60000 bytes each.
    QByteArray padded = read_bytes(dir.filePath("progressive.jpg"));
    QByteArray segments;
    for (int i = 0; i < 40; ++i)
        segments += QByteArray("\xFF\xE5\xEA\x62", 4) + QByteArray(60000, 'x');
    padded.insert(2, segments);
    const QString padded_path = dir.filePath("padded.jpg");
    write_bytes(padded_path, padded);
    EXPECT_EQ(memory_estimate(padded_path), estimate[true] + std::uint64_t(segments.size()));
}

TEST(PictureReader, FindsTheFormatFromTheContent)
{
    QTemporaryDir dir;
    const QString jpeg_named_png = dir.filePath("photo.png");
    ASSERT_TRUE(to_qimage(noise_picture(8, 8, 3)).save(jpeg_named_png, "JPG"));
    EXPECT_EQ(load(jpeg_named_png).channels(), 3);
    const QString bmp_without_name = dir.filePath("noextension");
    ASSERT_TRUE(to_qimage(noise_picture(5, 3, 3)).save(bmp_without_name, "BMP"));
    EXPECT_EQ(load(bmp_without_name), noise_picture(5, 3, 3));
}

// Special files fail at once instead of blocking (a FIFO) or never ending
// (/dev/zero).
TEST(PictureReader, RefusesWhatIsNotAPlainFile)
{
    QTemporaryDir dir;
#ifdef _WIN32
    // No FIFO or device by a name: a folder is what a user can pick there.
    const QStringList paths { dir.path() };
#else
    const QString fifo = dir.filePath("fifo.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QStringList paths { fifo, QStringLiteral("/dev/zero"), QStringLiteral("/dev/null"),
        QStringLiteral("/dev/urandom"), dir.path() };
#endif
    for (const QString& path : paths) {
        const Result<Picture> read = read_picture(fs_path(path));
        ASSERT_FALSE(read) << path.toStdString() << " was read";
        EXPECT_EQ(read.error().kind, ErrorKind::not_a_file) << path.toStdString();
    }
}

// The eight EXIF orientations on a 2 x 3 picture whose levels name their
// places (10 y + x).
TEST(Orientation, TurnsAndMirrorsAsExifSays)
{
    const Picture in = make_picture(2, 3, 1, [](int x, int y, int) { return 10 * y + x; });
    const std::vector<std::vector<int>> expected[] = {
        { { 0, 1 }, { 10, 11 }, { 20, 21 } }, // 1: as stored
        { { 1, 0 }, { 11, 10 }, { 21, 20 } }, // 2: mirrored left to right
        { { 21, 20 }, { 11, 10 }, { 1, 0 } }, // 3: turned half way
        { { 20, 21 }, { 10, 11 }, { 0, 1 } }, // 4: mirrored top to bottom
        { { 0, 10, 20 }, { 1, 11, 21 } }, // 5: mirrored across the main diagonal
        { { 20, 10, 0 }, { 21, 11, 1 } }, // 6: a quarter turn clockwise
        { { 21, 11, 1 }, { 20, 10, 0 } }, // 7: mirrored across the other diagonal
        { { 1, 11, 21 }, { 0, 10, 20 } }, // 8: a quarter turn anticlockwise
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const Picture out = orient(in, orientation);
        const auto& rows = expected[orientation - 1];
        ASSERT_EQ(out.height(), int(rows.size())) << orientation;
        ASSERT_EQ(out.width(), int(rows[0].size())) << orientation;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                EXPECT_EQ(level_at(out, x, y, 0), rows[y][x])
                    << orientation << " at " << x << "," << y;
    }
}

// TIFF data holding only an orientation tag, in either byte order.
QByteArray exif_tiff(int orientation, bool little)
{
    QByteArray tiff;
    const auto u16 = [&](unsigned v) {
        tiff += char(little ? v & 0xFF : v >> 8);
        tiff += char(little ? v >> 8 : v & 0xFF);
    };
    const auto u32 = [&](unsigned v) {
        little ? (u16(v & 0xFFFF), u16(v >> 16)) : (u16(v >> 16), u16(v & 0xFFFF));
    };
    tiff += little ? "II" : "MM";
    u16(42), u32(8); // the first directory right after the header
    u16(2); // entries: an unrelated one first
    u16(0x010F), u16(2), u32(1), u32(0); // Make, empty
    u16(0x0112), u16(3), u32(1), u16(unsigned(orientation)), u16(0); // Orientation
    u32(0); // no next directory
    return tiff;
}

// Where the EXIF orientation is read from: a JPEG's APP1 segment and a
// PNG's eXIf chunk, in both byte orders; anything else counts as 1.
TEST(Orientation, ReadFromJpegAndPng)
{
    const QByteArray jpeg = file_bytes(to_qimage(photo_like(8, 6)), "JPG");
    const QByteArray png = file_bytes(to_qimage(photo_like(8, 6)), "PNG");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (bool little : { true, false }) {
            const QByteArray tiff = exif_tiff(orientation, little);
            QByteArray app1 = QByteArray("\xFF\xE1", 2);
            const int length = 2 + 6 + int(tiff.size());
            app1 += char(length >> 8), app1 += char(length & 0xFF);
            app1 += QByteArray("Exif\0\0", 6) + tiff;
            EXPECT_EQ(exif_orientation(byte_span(jpeg.left(2) + app1 + jpeg.mid(2))), orientation);

            QByteArray chunk;
            for (int shift : { 24, 16, 8, 0 })
                chunk += char(tiff.size() >> shift);
            chunk += "eXIf" + tiff;
            const uLong crc = crc32(
                0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), uInt(chunk.size() - 4));
            for (int shift : { 24, 16, 8, 0 })
                chunk += char(crc >> shift);
            const qsizetype after_header = 8 + 25;
            const QByteArray with_exif = png.left(after_header) + chunk + png.mid(after_header);
            EXPECT_EQ(exif_orientation(byte_span(with_exif)), orientation);
            EXPECT_EQ(decode_bytes(with_exif).width(), 8) << "the file stays a readable PNG";
            // A damaged eXIf chunk (its CRC no longer matches) is not trusted.
            QByteArray damaged = with_exif;
            damaged[after_header + 8 + tiff.size() - 1] ^= 0x40;
            EXPECT_EQ(exif_orientation(byte_span(damaged)), 1) << orientation;
        }
    }
    EXPECT_EQ(exif_orientation(byte_span(jpeg)), 1);
    EXPECT_EQ(exif_orientation(byte_span(png)), 1);
    EXPECT_EQ(exif_orientation(byte_span("not a picture")), 1);
}

TEST(PictureReader, FailsClearlyOnWhatIsNotAPicture)
{
    QTemporaryDir dir;
    write_bytes(dir.filePath("text.png"), "this is not a picture\n");
    write_bytes(dir.filePath("empty.jpg"), "");
    ASSERT_TRUE(to_qimage(noise_picture(4, 4, 3)).save(dir.filePath("photo.png"), "PNG"));
    for (const char* name : { "text.png", "empty.jpg", "missing.png", "photo" }) {
        try {
            load(dir.filePath(name));
            ADD_FAILURE() << name << " was read";
        } catch (const std::runtime_error& error) {
            EXPECT_GT(std::string(error.what()).size(), 0u) << name;
        }
    }
}

} // namespace

// The four kinds of palette file give their colours in the file's order,
// each colour once.
TEST(PaletteFile, ReadsEveryKind)
{
    QTemporaryDir dir;
    const std::vector<std::uint32_t> expected = { 0x102030, 0xFF0000, 0x00FF80 };
    write_bytes(dir.filePath("p.gpl"),
        "GIMP Palette\nName: test\nColumns: 4\n# a comment\n 16  32  48\tdark\n255 0 0 red\n"
        "0 255 128\n255 0 0 again\n");
    write_bytes(dir.filePath("p.hex"), "102030\r\n#ff0000\r\n\r\n00FF80\r\n");
    write_bytes(dir.filePath("p.pal"), "JASC-PAL\n0100\n3\n16 32 48\n255 0 0\n0 255 128\n");
    QImage image(5, 2, QImage::Format_ARGB32);
    image.fill(QColor(0x10, 0x20, 0x30));
    image.setPixelColor(1, 0, QColor(255, 0, 0));
    image.setPixelColor(2, 1, QColor(0, 255, 128));
    image.setPixelColor(4, 1, QColor(9, 9, 9, 0)); // transparent: not a colour of the palette
    ASSERT_TRUE(image.save(dir.filePath("p.png")));
    for (const char* name : { "p.gpl", "p.hex", "p.pal", "p.png" })
        EXPECT_EQ(load_palette(dir.filePath(name)), expected) << name;
}

// A palette that cannot be used is refused with a reason that says where.
TEST(PaletteFile, RefusesBrokenFilesNamingTheLine)
{
    QTemporaryDir dir;
    QString lots;
    for (int i = 0; i < 257; ++i)
        lots += QStringLiteral("%1\n").arg(i * 4099, 6, 16, QLatin1Char('0'));
    // Over 1 MiB of valid colours: refused whole rather than cut.
    QByteArray huge = "GIMP Palette\n";
    while (huge.size() <= (1 << 20))
        huge += "# a comment line to pad the file out\n";
    huge += "1 2 3\n";
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const Case cases[] = {
        { "empty.hex", "\n\n", "色がありません" },
        { "word.hex", "ff0000\nred\n", "2 行目" },
        { "short.hex", "ff00\n", "1 行目" },
        { "many.hex", lots.toUtf8(), "256 色を超えています" },
        { "header.gpl", "GIMP\n1 2 3\n", "1 行目" },
        { "level.gpl", "GIMP Palette\nName: x\n1 2 3\n1 2 256\n", "4 行目" },
        { "none.gpl", "GIMP Palette\nName: x\n", "色がありません" },
        { "count.pal", "JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n",
            "6 行目が読めません: the header promises 3" },
        { "extra.pal", "JASC-PAL\n0100\n1\n1 2 3\n4 5 6\n", "5 行目" },
        { "name.pal", "JASC-PAL\n0100\n1\n1 2 3 x\n", "4 行目" },
        { "broken.png", "\x89PNG\r\n\x1a\n", "broken.png" },
        { "huge.gpl", huge, "大きすぎます (1048" },
        { "nul_byte.hex", QByteArray("ff0000\n00ff00\0\n", 15), "2 行目に NUL 文字があります" },
        // Bytes from the file reach the terminal escaped: an escape sequence,
        // a bell, a byte that is not UTF-8, a C1 control.
        { "control.hex", "\x1b[2Jred\x07\n", "1 行目が読めません: \\x1B[2Jred\\x07" },
        { "latin1.hex",
            "r\xe9"
            "d\n",
            "r\\xE9d" },
        { "c1.hex",
            "a\xc2\x9b"
            "31mb\n",
            "a\\xC2\\x9B31mb" },
    };
    for (const Case& c : cases) {
        write_bytes(dir.filePath(c.name), c.bytes);
        const Result<std::vector<std::uint32_t>> palette
            = read_palette(fs_path(dir.filePath(c.name)));
        ASSERT_FALSE(palette) << c.name << " was accepted";
        {
            // As the command line tells it.
            const std::string what = display_path(palette.error().path) + " ("
                + messages::reason(palette.error()) + ")";
            EXPECT_NE(what.find(c.reason), std::string::npos) << c.name << ": " << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_EQ(what.find('\x1b'), std::string::npos) << what;
            EXPECT_EQ(what.find('\x07'), std::string::npos) << what;
        }
    }
    const Result<std::vector<std::uint32_t>> missing
        = read_palette(fs_path(dir.filePath("missing.gpl")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::cannot_open);
    EXPECT_EQ(missing.error().system_error, ENOENT);
}
