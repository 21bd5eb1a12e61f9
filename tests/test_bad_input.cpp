#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QImageWriter>
#include <zlib.h>

#include "library_support.h"
#include "png_chunk_edits.h"
#include "qt_fixtures.h"
#include "test_support.h"
#include "tiff_edits.h"
#include <dotart/batch.h>
#include <dotart/picture_io.h>

using namespace dotart;
using namespace dotart::testing;

namespace {

const QString kData = QStringLiteral(DOTART_TEST_DATA);
// Test pictures, good and broken, that Debian ships for another image library.
const QString kPixbufImages = QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/test-images");

QByteArray encoded(const char* format, int width = 40, int height = 30)
{
    return file_bytes(to_qimage(noise_picture(width, height, 3, 99)), format);
}

void put_be32(QByteArray& b, qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}
void put_le32(QByteArray& b, qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}
void put_le16(QByteArray& b, qsizetype at, std::uint16_t v)
{
    b[at] = char(v), b[at + 1] = char(v >> 8);
}
void put_be16(QByteArray& b, qsizetype at, std::uint16_t v)
{
    b[at] = char(v >> 8), b[at + 1] = char(v);
}

// A PNG whose header claims width x height, with its checksum made right.
QByteArray png_claiming(std::uint32_t width, std::uint32_t height)
{
    QByteArray png = encoded("PNG");
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    put_be32(
        png, 29, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17)));
    return png;
}

QByteArray jpeg_claiming(std::uint16_t width, std::uint16_t height)
{
    QByteArray jpeg = encoded("JPG");
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    put_be16(jpeg, sof + 5, height);
    put_be16(jpeg, sof + 7, width);
    return jpeg;
}

QByteArray bmp_claiming(std::int32_t width, std::int32_t height)
{
    QByteArray bmp = encoded("BMP");
    put_le32(bmp, 18, std::uint32_t(width));
    put_le32(bmp, 22, std::uint32_t(height));
    return bmp;
}

QByteArray gif_claiming(std::uint16_t width, std::uint16_t height)
{
    QByteArray gif = read_bytes(kData + "/noise.gif");
    put_le16(gif, 6, width);
    put_le16(gif, 8, height);
    const qsizetype image = gif.indexOf(',', 13);
    put_le16(gif, image + 5, width);
    put_le16(gif, image + 7, height);
    return gif;
}

// A palette BMP with run-length pixels, as Qt cannot write one: 8 bits a
// pixel (RLE8) or 4 (RLE4). Every third row starts with five pixels in
// absolute mode; the rest of each row is one run; an end-of-bitmap code
// closes the data. Damaged on request: only `rows_coded` rows before the
// end code, or the first row `extra` pixels too long.
QByteArray rle_bmp(bool four_bit, int width, int height, int rows_coded = -1, int extra = 0)
{
    const int colours = four_bit ? 16 : 256;
    QByteArray runs;
    for (int y = 0; y < (rows_coded < 0 ? height : rows_coded); ++y) {
        int x = 0;
        if (y % 3 == 0) {
            runs += char(0), runs += char(5); // five pixels as they are
            QByteArray data
                = four_bit ? QByteArray("\x12\x34\x50", 3) : QByteArray("\x01\x02\x03\x04\x05", 5);
            if (data.size() % 2)
                data += char(0);
            runs += data;
            x = 5;
        }
        runs += char(width - x + (y == 0 ? extra : 0)), runs += char(four_bit ? 0x77 : y % colours);
        runs += char(0), runs += char(0); // end of row
    }
    runs += char(0), runs += char(1); // end of bitmap
    const int pixels_at = 14 + 40 + 4 * colours;
    QByteArray bmp(pixels_at, '\0');
    bmp[0] = 'B', bmp[1] = 'M';
    put_le32(bmp, 2, std::uint32_t(pixels_at + runs.size()));
    put_le32(bmp, 10, std::uint32_t(pixels_at));
    put_le32(bmp, 14, 40);
    put_le32(bmp, 18, std::uint32_t(width));
    put_le32(bmp, 22, std::uint32_t(height));
    put_le16(bmp, 26, 1);
    put_le16(bmp, 28, four_bit ? 4 : 8);
    put_le32(bmp, 30, four_bit ? 2 : 1);
    put_le32(bmp, 34, std::uint32_t(runs.size()));
    put_le32(bmp, 46, std::uint32_t(colours));
    for (int i = 0; i < colours; ++i) {
        bmp[54 + 4 * i] = char(i * 7);
        bmp[54 + 4 * i + 1] = char(255 - i);
        bmp[54 + 4 * i + 2] = char(i * 3);
    }
    return bmp + runs;
}

std::string failure_of(const QByteArray& bytes)
{
    try {
        decode_bytes(bytes);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

struct Bad {
    std::string name;
    QByteArray bytes;
    std::string message_part; // what the failure text must contain
};

std::vector<Bad> bad_files()
{
    std::vector<Bad> bad;
    const std::pair<const char*, QByteArray> good[]
        = { { "png", encoded("PNG") }, { "jpg", encoded("JPG") }, { "bmp", encoded("BMP") },
              { "gif", read_bytes(kData + "/noise.gif") }, { "tiff", encoded("TIFF") },
              { "webp", encoded("WEBP") } };
    for (const auto& [format, bytes] : good) {
        for (double fraction : { 0.02, 0.1, 0.5, 0.9 }) {
            const qsizetype keep = std::max<qsizetype>(1, qsizetype(bytes.size() * fraction));
            bad.push_back(
                { std::string(format) + " cut at " + std::to_string(keep), bytes.left(keep), "" });
        }
    }
    // The BMP names where its pixels start; point that past the end.
    QByteArray far = encoded("BMP");
    put_le32(far, 10, std::uint32_t(far.size() + 100));
    bad.push_back({ "bmp pixels past the end", far, "truncated" });
    // Headers that claim far more pixels than the file holds or memory allows.
    bad.push_back({ "png 100000 square", png_claiming(100000, 100000), "100000" });
    bad.push_back({ "jpeg 65500 square", jpeg_claiming(65500, 65500), "65500" });
    bad.push_back({ "bmp 100000 square", bmp_claiming(100000, 100000), "100000 x 100000" });
    bad.push_back({ "bmp 30000 square", bmp_claiming(30000, 30000), "30000 x 30000" });
    bad.push_back({ "bmp height INT_MIN", bmp_claiming(40, INT32_MIN), "-2147483648" });
    bad.push_back({ "gif 65535 square", gif_claiming(65535, 65535), "65535 x 65535" });
    // Within the size limit, but far beyond what the file could describe.
    bad.push_back({ "jpeg 16000 square", jpeg_claiming(16000, 16000), "too_large: JPEG" });
    bad.push_back({ "png 16000 square", png_claiming(16000, 16000), "too_large: PNG" });
    // 35 bytes that claim 16000 x 16000: refused from the header, before
    // 1 GB of pixels is taken for a picture that holds nothing.
    bad.push_back({ "gif 16000 square in 35 bytes",
        QByteArray("GIF89a\x80\x3E\x80\x3E\x80\x00\x00"
                   "\x00\x00\x00\xFF\xFF\xFF"
                   "\x2C\x00\x00\x00\x00\x80\x3E\x80\x3E\x00"
                   "\x02\x02\x4C\x01\x00\x3B",
            35),
        "a file of 35 bytes" });
    bad.push_back({ "png zero width", png_claiming(0, 30), "" });
    bad.push_back({ "jpeg zero height", jpeg_claiming(40, 0), "" });
    bad.push_back({ "bmp zero width", bmp_claiming(0, 30), "" });
    bad.push_back({ "gif zero size", gif_claiming(0, 0), "" });
    bad.push_back({ "empty", QByteArray(), "" });
    bad.push_back({ "text", "just some text\n", "" });
    return bad;
}

TEST(BadInput, EveryBrokenFileFailsWithAReason)
{
    for (const Bad& b : bad_files()) {
        const std::string failure = failure_of(b.bytes);
        EXPECT_FALSE(failure.empty()) << b.name << " was decoded";
        EXPECT_NE(failure.find(b.message_part), std::string::npos) << b.name << ": " << failure;
    }
}

TEST(BadInput, TruncationIsNamed)
{
    for (const char* format : { "JPG", "BMP" }) {
        const QByteArray bytes = encoded(format, 64, 64);
        EXPECT_NE(failure_of(bytes.left(bytes.size() * 3 / 4)).find("truncated"), std::string::npos)
            << format;
    }
    const QByteArray gif = read_bytes(kData + "/noise.gif");
    EXPECT_NE(failure_of(gif.left(gif.size() / 2)).find("truncated"), std::string::npos);
}

// Run-length BMPs read whole; cut anywhere before their end-of-bitmap code
// they fail as truncated instead of showing a made-up band of rows.
TEST(BadInput, RunLengthBmpCutShortFails)
{
    for (bool four_bit : { false, true }) {
        const QByteArray whole = rle_bmp(four_bit, 64, 48);
        const Picture picture = decode_bytes(whole);
        EXPECT_EQ(picture.width(), 64);
        EXPECT_EQ(picture.height(), 48);
        const qsizetype pixels_at = whole.size() - 48 * 4 - 2 - 16 * 6;
        for (double fraction : { 0.0, 0.34, 0.67, 0.99 }) {
            const qsizetype keep
                = pixels_at + qsizetype(double(whole.size() - pixels_at) * fraction);
            EXPECT_NE(failure_of(whole.left(keep)).find("truncated"), std::string::npos)
                << (four_bit ? "RLE4" : "RLE8") << " cut at " << keep << " of " << whole.size();
        }
        EXPECT_NE(failure_of(whole.left(whole.size() - 2)).find("truncated"), std::string::npos)
            << "the end-of-bitmap code is what says the data is complete";
    }
}

// Run-length data that ends the bitmap before its last row, or runs past the
// end of a row, would leave pixels no code gave; Qt paints them anyway.
TEST(BadInput, RunLengthBmpThatMissesPixelsFails)
{
    for (bool four_bit : { false, true }) {
        const char* kind = four_bit ? "RLE4" : "RLE8";
        EXPECT_NE(failure_of(rle_bmp(four_bit, 64, 48, 24)).find("end before the last row"),
            std::string::npos)
            << kind;
        EXPECT_NE(failure_of(rle_bmp(four_bit, 64, 48, 0)).find("end before the last row"),
            std::string::npos)
            << kind;
        EXPECT_NE(failure_of(rle_bmp(four_bit, 64, 48, -1, 3)).find("run past the end of a row"),
            std::string::npos)
            << kind;
        // The last row may end with the end-of-bitmap code itself.
        QByteArray no_last_end_of_row = rle_bmp(four_bit, 64, 48);
        no_last_end_of_row.remove(no_last_end_of_row.size() - 4, 2);
        EXPECT_EQ(decode_bytes(no_last_end_of_row).height(), 48) << kind;
    }
}

// A grey TIFF of 2 x 1 pixels of 32-bit floating-point samples, written
// byte by byte.
QByteArray float_tiff()
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const auto put16 = [&tiff](int v) { tiff += char(v & 255), tiff += char(v >> 8); };
    const auto put32 = [&](int v) { put16(v & 0xffff), put16(v >> 16); };
    const auto entry = [&](int tag, int type, int value) {
        put16(tag), put16(type), put32(1);
        if (type == 3)
            put16(value), put16(0);
        else
            put32(value);
    };
    const int entries = 10, strip = 8 + 2 + entries * 12 + 4;
    put16(entries);
    entry(256, 3, 2); // width
    entry(257, 3, 1); // height
    entry(258, 3, 32); // bits a sample
    entry(259, 3, 1); // no compression
    entry(262, 3, 1); // grey, black at 0
    entry(273, 4, strip); // the strip
    entry(277, 3, 1); // samples
    entry(278, 3, 1); // rows a strip
    entry(279, 4, 8); // strip bytes
    entry(339, 3, 3); // sample format: IEEE floating point
    put32(0);
    return tiff + QByteArray("\0\0\0\0\0\0\x80\x3F", 8); // 0.0, 1.0
}

// A format we read, using something in it we do not, is told as such, in
// words that say what (not the list of formats read, which names its own).
TEST(BadInput, UnsupportedFeaturesSayWhat)
{
    QByteArray plain_text = read_bytes(kData + "/noise.gif");
    // A Plain Text extension (a block of 12 bytes, then "text") right after
    // the global colour table, before the first image.
    const int packed = std::uint8_t(plain_text[10]);
    plain_text.insert(13 + ((packed & 0x80) ? 3 << ((packed & 7) + 1) : 0),
        QByteArray("\x21\x01\x0C\0\0\0\0\x10\0\x10\0\x08\x08\x01\0\x04text\0", 21));
    QByteArray jpeg_bmp = encoded("BMP");
    put_le32(jpeg_bmp, 30, 4); // compression: a JPEG inside
    const std::pair<const char*, QByteArray> cases[] = {
        { "32-bit floating-point samples", float_tiff() },
        { "Plain Text extension", plain_text },
        { "compression 4", jpeg_bmp },
    };
    for (const auto& [what, bytes] : cases) {
        const Result<Picture> read = decode_picture(byte_span(bytes));
        ASSERT_FALSE(read) << what;
        EXPECT_EQ(read.error().kind, ErrorKind::unsupported_feature) << read.error().detail;
        EXPECT_NE(read.error().detail.find(what), std::string::npos) << read.error().detail;
        const std::string words = messages::reason(read.error());
        EXPECT_EQ(words.find("のみ"), std::string::npos) << words;
    }
}

// Pictures in formats whose readers fill in damage are refused by name,
// even when whole; the four read formats are not.
TEST(BadInput, OnlyFormatsThatFailTrulyAreRead)
{
    for (const char* format : { "PPM", "XPM", "ICO", "PBM" }) {
        const QByteArray bytes = encoded(format);
        ASSERT_FALSE(bytes.isEmpty()) << format;
        const std::string failure = failure_of(bytes);
        EXPECT_NE(failure.find("unsupported_format: "), std::string::npos)
            << format << ": " << failure;
        EXPECT_NE(QString::fromStdString(failure).indexOf(format, 0, Qt::CaseInsensitive), -1)
            << "the reason names " << format << ": " << failure;
    }
#ifdef _WIN32
    // The Windows build's Qt writes no TIFF or WebP (qtimageformats).
    const char* const read_formats[] = { "PNG", "JPG", "BMP" };
#else
    const char* const read_formats[] = { "PNG", "JPG", "BMP", "TIFF", "WEBP" };
#endif
    for (const char* format : read_formats)
        EXPECT_EQ(failure_of(encoded(format)), "") << format;
    EXPECT_EQ(failure_of(read_bytes(kData + "/noise.gif")), "");
}

// A JPEG that lost only its end marker (common in downloads and camera
// dumps) has every pixel and reads as the whole file does. Cut anywhere
// earlier it must fail as truncated, never come out with made-up rows; a
// progressive JPEG, which is read whole before its rows, fails as soon as
// anything is missing.
TEST(BadInput, JpegCutAtTheEndReadsOnlyWhenNoPixelIsMissing)
{
    const auto progressive = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPG");
        writer.setProgressiveScanWrite(true);
        writer.write(image);
        return bytes;
    };
    QImage grey = to_qimage(noise_picture(57, 33, 3, 5));
    grey.convertTo(QImage::Format_Grayscale8);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool baseline;
    };
    const Case cases[] = {
        { "colour", encoded("JPG", 64, 48), true },
        { "odd size", encoded("JPG", 301, 207), true },
        { "grey", file_bytes(grey, "JPG"), true },
        { "progressive", progressive(to_qimage(noise_picture(64, 48, 3, 6))), false },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.bytes.endsWith(QByteArray("\xFF\xD9", 2))) << c.name;
        const Picture whole = decode_bytes(c.bytes);
        for (qsizetype cut = 1; cut <= 80; ++cut) {
            const QByteArray part = c.bytes.left(c.bytes.size() - cut);
            try {
                EXPECT_EQ(decode_bytes(part), whole) << c.name << " without its last " << cut;
                EXPECT_TRUE(c.baseline) << c.name << " without its last " << cut << " was read";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos)
                    << c.name << " without its last " << cut << ": " << e.what();
                EXPECT_TRUE(cut > 2 || !c.baseline) << c.name << " without its end marker failed";
            }
        }
    }
}

// A JPEG read as rows while the shrink asks for them (the default tone and
// the tone that needs no mean level, effects, --fast) gives the blocks the
// picture decoded whole gives; damaged, it fails as the whole picture
// does, damage after the last row included.
TEST(BadInput, JpegRowsAsTheShrinkAsksForThemGiveTheWholePicturesBlocks)
{
    QTemporaryDir dir;
    QImage grey = to_qimage(photo_like(640, 480));
    grey.convertTo(QImage::Format_Grayscale8);
    const std::pair<const char*, QByteArray> jpegs[] = {
        { "odd size", encoded("JPG", 301, 207) },
        { "large", file_bytes(to_qimage(photo_like(2100, 1500)), "JPG") },
        { "grey", file_bytes(grey, "JPG") },
        { "cmyk", read_bytes(kData + "/cmyk.jpg") },
        { "progressive",
            [] {
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                QImageWriter writer(&buffer, "JPG");
                writer.setProgressiveScanWrite(true);
                writer.write(to_qimage(photo_like(640, 480)));
                return bytes;
            }() },
    };
    ConversionSettings fine = ConversionSettings::of(1, 256, 1.0, 1.0, 1.0, {});
    ConversionSettings toned = ConversionSettings::of(
        3, 16, 1.3, 1.0, 0.6, { Effect::blur, Effect::sharpen, Effect::invert });
    ConversionSettings fast;
    fast.pixel_size = 24;
    fast.fast = true;
    const std::pair<const char*, ConversionSettings> settings[]
        = { { "defaults", ConversionSettings {} }, { "fine", fine }, { "toned", toned },
              { "fast", fast } };
    for (const auto& [name, bytes] : jpegs) {
        const QString path = dir.filePath("picture.jpg");
        write_bytes(path, bytes);
        for (const auto& [set, s] : settings) {
            const DecodedPicture decoded
                = read_picture_reduced(fs_path(path), decode_reduction(s)).value();
            const BlockPicture whole = pixelate_blocks(
                decoded.picture, s, ConversionAids { 1, decoded.full_width, decoded.full_height })
                                           .value();
            const BlockPicture rows = pixelate_file(fs_path(path), s, 1).value();
            EXPECT_EQ(rows.small, whole.small) << name << ", " << set;
            EXPECT_EQ(rows.column_of, whole.column_of) << name << ", " << set;
            EXPECT_EQ(rows.row_of, whole.row_of) << name << ", " << set;
        }
        const QByteArray end = bytes.right(2);
        const std::pair<const char*, QByteArray> damaged[] = {
            { "cut in half", bytes.left(bytes.size() / 2) },
            { "cut short", bytes.left(bytes.size() - 3) },
            { "junk after the rows", bytes.left(bytes.size() - 2) + QByteArray(100, 0x11) + end },
        };
        for (const auto& [damage, variant] : damaged) {
            write_bytes(path, variant);
            const Result<BlockPicture> rows = pixelate_file(fs_path(path), fast, 1);
            const Result<Picture> read = read_picture(fs_path(path));
            ASSERT_FALSE(rows) << name << ", " << damage << ": read";
            ASSERT_FALSE(read) << name << ", " << damage << ": read whole";
            EXPECT_EQ(rows.error().kind, read.error().kind)
                << name << ", " << damage << ": " << rows.error().detail;
        }
    }
}

// Damaged files that may decode to something or fail; either is fine, as
// long as it is the same every time and reads no memory it should not.
std::vector<std::pair<std::string, QByteArray>> odd_files()
{
    std::vector<std::pair<std::string, QByteArray>> odd;
    const std::pair<const char*, QByteArray> good[]
        = { { "png", encoded("PNG") }, { "jpg", encoded("JPG") }, { "bmp", encoded("BMP") },
              { "gif", read_bytes(kData + "/noise.gif") }, { "tiff", encoded("TIFF") },
              { "webp", encoded("WEBP") } };
    for (const auto& [format, bytes] : good) {
        if (bytes.isEmpty()) {
            // The Windows build's Qt writes no TIFF or WebP (qtimageformats).
#ifndef _WIN32
            ADD_FAILURE() << "Qt wrote no " << format;
#endif
            continue;
        }
        for (double where : { 0.05, 0.3, 0.6, 0.95 }) {
            QByteArray flipped = bytes;
            const qsizetype at = qsizetype(bytes.size() * where);
            flipped[at] = char(flipped[at] ^ 0x5A);
            odd.emplace_back(std::string(format) + "_flip_" + std::to_string(at), flipped);
        }
    }
    // Palette indices beyond the palette: an 8-bit BMP that claims two
    // colours, and a GIF whose colour table shrinks to two entries.
    QImage indexed(16, 16, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table << qRgb(i, 255 - i, i / 2);
    indexed.setColorTable(table);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            indexed.setPixel(x, y, uint(y * 16 + x));
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    indexed.save(&buffer, "BMP");
    put_le32(bmp, 46, 2); // colours used
    odd.emplace_back("bmp_palette_of_two", bmp);
    QByteArray gif = read_bytes(kData + "/noise.gif");
    gif[10] = char((std::uint8_t(gif[10]) & 0xF8) | 0); // a global table of two entries
    odd.emplace_back("gif_palette_of_two", gif);
    QByteArray png;
    QBuffer png_buffer(&png);
    png_buffer.open(QIODevice::WriteOnly);
    indexed.setColorTable(table.mid(0, 4)); // indices up to 255, four colours
    indexed.save(&png_buffer, "PNG");
    odd.emplace_back("png_palette_of_four", png);
    return odd;
}

// Every file of the corpus, good or broken, goes through the batch: each
// ends as a failure line or an output, never both, never a crash, and the
// same input always gives the same bytes (no uninitialised pixels).
TEST(Corpus, BatchFinishesAndRepeatsItselfExactly)
{
    if (!QFileInfo(kPixbufImages).isDir()) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << kPixbufImages.toStdString()
                   << " is missing; the test command installs gdk-pixbuf-tests";
        GTEST_SKIP() << "install gdk-pixbuf-tests for the picture corpus";
    }
    QTemporaryDir work;
    QDir(work.path()).mkdir("in");
    QStringList inputs;
    const auto add = [&](const QString& name, const QByteArray& bytes) {
        const QString path = work.filePath(
            QStringLiteral("in/%1_%2").arg(inputs.size(), 4, 10, QChar('0')).arg(name));
        write_bytes(path, bytes);
        inputs << path;
    };
    for (const QString& root : { kPixbufImages, kData }) {
        QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            add(QFileInfo(path).fileName(), read_bytes(path));
        }
    }
    for (const auto& [name, bytes] : odd_files())
        add(QString::fromStdString(name), bytes);
    const std::size_t good_count = std::size_t(inputs.size());
    for (const Bad& b : bad_files())
        add(QString::fromStdString(b.name).replace(' ', '_'), b.bytes);

    ConversionSettings settings;
    settings.pixel_size = 3;
    settings.color_reduce = 8;
    settings.effects = { Effect::blur };
    std::ostringstream first_lines, second_lines;
    QDir(work.path()).mkdir("first");
    QDir(work.path()).mkdir("second");
    const BatchCounts first = run_batch(inputs, work.filePath("first"), settings, first_lines, 2);
    const BatchCounts second
        = run_batch(inputs, work.filePath("second"), settings, second_lines, 1);

    EXPECT_EQ(first.count_success + first.count_fail, inputs.size());
    EXPECT_EQ(first.count_success, second.count_success);
    EXPECT_GT(first.count_success, 100) << "most of the corpus is good pictures";
    // Formats whose readers invent what a damaged file lacks are refused: no
    // file of those the corpus holds converts, broken or not.
    int refused = 0;
    for (const QString& path : inputs) {
        if (!QStringList { "ppm", "ico", "xpm", "tga" }.contains(
                QFileInfo(path).suffix().toLower()))
            continue;
        ++refused;
        EXPECT_NE(first_lines.str().find(path.toStdString() + " -> "), std::string::npos)
            << path.toStdString() << " converted";
    }
    EXPECT_GT(refused, 50);
    EXPECT_EQ(first_lines.str(),
        QString::fromStdString(second_lines.str()).replace("/second", "/first").toStdString());

    const QString failures = QString::fromStdString(first_lines.str());
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QString out
            = QString::fromStdString(utf8_of(output_path(fs_path(work.filePath("first")),
                fs_path(inputs[i]), settings.pixel_size, settings.color_reduce)));
        const bool failed = failures.contains("変換失敗: " + inputs[i] + " -> ");
        EXPECT_NE(failed, QFileInfo::exists(out)) << inputs[i].toStdString();
        if (std::size_t(i) >= good_count) {
            EXPECT_TRUE(failed) << "broken file converted: " << inputs[i].toStdString();
        }
        if (!failed) {
            const QString again
                = QString::fromStdString(utf8_of(output_path(fs_path(work.filePath("second")),
                    fs_path(inputs[i]), settings.pixel_size, settings.color_reduce)));
            EXPECT_EQ(read_bytes(out), read_bytes(again)) << inputs[i].toStdString();
        }
    }
    // Every reason is told in Japanese first; the library's words may follow.
    for (const QString& line : failures.split('\n', Qt::SkipEmptyParts)) {
        const QString reason = line.section(" -> ", 1);
        EXPECT_TRUE(told_in_japanese(reason)) << line.toStdString();
    }
}

// `tiff` with the first page's entry for `tag` (one SHORT or LONG) set to
// `value`, in the file's byte order; the file unchanged when it has none.
QByteArray with_tiff_tag(QByteArray tiff, std::uint16_t tag, std::uint32_t value)
{
    TiffNumbers numbers(tiff);
    const qsizetype directory = numbers.get(4, 4);
    for (std::uint32_t i = 0, n = numbers.get(directory, 2); i < n; ++i) {
        const qsizetype entry = directory + 2 + 12 * qsizetype(i);
        if (numbers.get(entry, 2) == tag)
            numbers.put(entry + 8, numbers.get(entry + 2, 2) == 3 ? 2 : 4, value);
    }
    return tiff;
}

// Pillow's TIFFs, damaged where a lenient reading goes wrong: a page
// taller than its strips hold fails as cut short (not a picture whose
// extra rows come from elsewhere in the file); an Orientation outside 1 to
// 8 is ignored, one inside is left to --auto-orient (the pixels come as
// stored); a page that gives its width twice fails; and a failure tells a
// message repeated line after line once, with its count, in a line of
// readable length.
TEST(BadInput, DamagedTiffsFailAsCutShortAndBriefly)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("");
    const auto pillow = [](const char* name) { return read_bytes(outside_pictures(name)); };
    QByteArray fax = pillow("hopper_g4.tif");
    fax[300] = char(fax[300] ^ 0x10); // a bad code word in every line after it
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<ErrorKind> failure; // nothing: read
        const char* original = nullptr; // whose pixels a read case gives
        int orientation = 1; // as the probe reads it
        const char* told_once = nullptr; // in the failure's words, once
    };
    const Case cases[] = {
        { "4-bit grey, one strip, 3000 rows claimed",
            with_tiff_tag(pillow("hopper_gray_4bpp.tif"), 257, 3000), ErrorKind::truncated },
        { "4-bit grey, one strip, a row more claimed",
            with_tiff_tag(pillow("hopper_gray_4bpp.tif"), 257, 129), ErrorKind::truncated },
        { "RGB, seven strips, 3000 rows claimed", with_tiff_tag(pillow("hopper.tif"), 257, 3000),
            ErrorKind::truncated },
        { "LZW strips, 3000 rows claimed", with_tiff_tag(pillow("hopper_lzw.tif"), 257, 3000),
            ErrorKind::truncated },
        { "tiles, 3000 rows claimed", with_tiff_tag(pillow("tiff_tiled_raw.tif"), 257, 3000),
            ErrorKind::truncated },
        { "a strip holding fewer rows than it says", pillow("tiff_overflow_rows_per_strip.tif"),
            ErrorKind::truncated },
        { "Orientation 0", with_tiff_tag(pillow("hopper.tif"), 274, 0), {}, "hopper.tif" },
        { "Orientation 9", with_tiff_tag(pillow("hopper.tif"), 274, 9), {}, "hopper.tif" },
        { "Orientation 65535", with_tiff_tag(pillow("hopper.tif"), 274, 65535), {}, "hopper.tif" },
        { "Orientation 3", with_tiff_tag(pillow("hopper.tif"), 274, 3), {}, "hopper.tif", 3 },
        { "Orientation 8, tiled", with_tiff_tag(pillow("tiff_tiled_raw.tif"), 274, 8), {},
            "tiff_tiled_raw.tif", 8 },
        // libtiff says it 42 times (its own "(x N)" is the column).
        { "a bad code word in every line", fax, ErrorKind::corrupt, nullptr, 1,
            "Fax4Decode: Bad code word at line 12 of strip 0 (x 123), 42 times" },
        // (libtiff would read the first, Pillow the last.)
        { "its width given twice", pillow("crash-2020-10-test.tif"), ErrorKind::corrupt, nullptr, 1,
            "tag 256 appears twice" },
    };
    QTemporaryDir dir;
    QStringList refused;
    for (const Case& c : cases) {
        const Result<Picture> read = decode_picture(byte_span(c.bytes));
        EXPECT_EQ(probe_bytes(byte_span(c.bytes)).orientation, c.orientation) << c.name;
        if (!c.failure) {
            if (!read)
                ADD_FAILURE() << c.name << ": " << read.error().detail;
            else
                EXPECT_TRUE(*read == decode_bytes(pillow(c.original))) << c.name;
            continue;
        }
        if (read) {
            ADD_FAILURE() << c.name << " read";
            continue;
        }
        EXPECT_EQ(read.error().kind, *c.failure) << c.name << ": " << read.error().detail;
        if (c.told_once) {
            const std::string& detail = read.error().detail;
            const std::size_t at = detail.find(c.told_once);
            EXPECT_NE(at, std::string::npos) << detail;
            EXPECT_EQ(detail.find(c.told_once, at + 1), std::string::npos) << detail;
        }
        refused << dir.filePath(QStringLiteral("%1.tif").arg(refused.size()));
        write_bytes(refused.back(), c.bytes);
    }
    // Every failure line the batch prints stays readable.
    std::ostringstream lines;
    QDir(dir.path()).mkdir("out");
    const BatchCounts counts = run_batch(refused, dir.filePath("out"), {}, lines, 1);
    EXPECT_EQ(counts.count_fail, refused.size());
    const QStringList failures
        = QString::fromStdString(lines.str()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(failures.size(), refused.size());
    for (const QString& line : failures)
        EXPECT_LT(line.size(), 300) << line.toStdString();
}

// A picture of libpng's own test suite, changed in one place (its CRCs
// made right unless the change is the CRC).
struct PngEdit {
    const char* name;
    const char* picture; // in libpng's contrib/pngsuite
    QByteArray (*edit)(const QByteArray& png);
};

std::vector<PngChunkEdit> inserted(
    std::vector<PngChunkEdit> chunks, const char* before, PngChunkEdit chunk)
{
    chunks.insert(chunks.begin() + std::ptrdiff_t(png_chunk_index(chunks, before)), chunk);
    return chunks;
}

// Whether `ours` is `whole` but for the rows past its height.
bool same_rows(const Picture& ours, const Picture& whole)
{
    if (ours.width() != whole.width() || ours.height() > whole.height()
        || ours.channels() != whole.channels())
        return false;
    for (int y = 0; y < ours.height(); ++y) {
        if (std::memcmp(ours.row(y), whole.row(y), std::size_t(ours.width() * ours.channels()))
            != 0)
            return false;
    }
    return true;
}

QByteArray header_height_one_less(const QByteArray& png)
{
    std::vector<PngChunkEdit> chunks = png_chunks_of(png);
    QByteArray& header = chunks.front().data;
    header.replace(4, 4, be32_bytes(be32_at(header, 4) - 1));
    return png_of_chunks(chunks);
}

// What libpng passes over, as browsers have it do, where every pixel stays
// as the file means it: such a picture converts with the pixels of the
// picture unchanged (the rows its header claims), and the result carries
// libpng's words, as -v and --report show them.
TEST(BadInput, PngFaultsThatLeaveEveryPixelConvertWithAWarning)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("libpng/pngsuite");
    struct Case {
        PngEdit change;
        const char* warning;
        bool one_row_less = false;
    };
    const Case cases[] = {
        { { "a tIME of month 13", "basn0g08.png",
              [](const QByteArray& png) {
                  return png_of_chunks(inserted(png_chunks_of(png), "IDAT",
                      { "tIME", QByteArray::fromHex("07e80d0100000000").left(7) }));
              } },
            "PNG: tIME: Ignoring invalid time value" },
        { { "a PLTE in a grey picture", "basn0g08.png",
              [](const QByteArray& png) {
                  return png_of_chunks(
                      inserted(png_chunks_of(png), "IDAT", { "PLTE", QByteArray(48, '\x40') }));
              } },
            "PNG: PLTE: ignored in grayscale PNG" },
        { { "a PLTE in an interlaced grey picture with alpha", "ibasn4a08.png",
              [](const QByteArray& png) {
                  return png_of_chunks(
                      inserted(png_chunks_of(png), "IDAT", { "PLTE", QByteArray(6, '\x10') }));
              } },
            "PNG: PLTE: ignored in grayscale PNG" },
        { { "compressed data after the stream's end", "basn2c08.png",
              [](const QByteArray& png) {
                  std::vector<PngChunkEdit> chunks = png_chunks_of(png);
                  chunks[png_chunk_index(chunks, "IEND") - 1].data += QByteArray(5, '\0');
                  return png_of_chunks(chunks);
              } },
            "PNG: IDAT: Extra compressed data" },
        { { "rows past the header's height", "basn2c08.png", header_height_one_less },
            "PNG: IDAT: Too much image data", true },
        { { "an IDAT after a chunk that follows the image data", "basn6a08.png",
              [](const QByteArray& png) {
                  std::vector<PngChunkEdit> chunks = png_chunks_of(png);
                  const auto end = chunks.begin() + std::ptrdiff_t(png_chunk_index(chunks, "IEND"));
                  chunks.insert(
                      end, { { "tEXt", QByteArray("Comment\0after", 13) }, { "IDAT", "junk" } });
                  return png_of_chunks(chunks);
              } },
            "PNG: IDAT: ..Too many IDATs found" },
        { { "an IEND with data", "basn3p08.png",
              [](const QByteArray& png) {
                  std::vector<PngChunkEdit> chunks = png_chunks_of(png);
                  chunks.back().data = "end";
                  return png_of_chunks(chunks);
              } },
            "PNG: IEND: invalid" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change.name);
        const QByteArray original
            = read_bytes(outside_pictures(QStringLiteral("libpng/pngsuite/") + c.change.picture));
        const QByteArray changed = c.change.edit(original);
        const Picture whole = decode_bytes(original);
        std::optional<Picture> ours;
        try {
            ours = decode_bytes(changed);
        } catch (const Failure& failure) {
            ADD_FAILURE() << "refused: " << failure.what();
            continue;
        }
        EXPECT_EQ(ours->height(), whole.height() - (c.one_row_less ? 1 : 0));
        EXPECT_TRUE(same_rows(*ours, whole));
        std::vector<std::uint8_t> written;
        const PictureResult result = convert_one("changed.png", byte_span(changed),
            { {},
                [&written](std::span<const std::uint8_t> bytes) {
                    written.insert(written.end(), bytes.begin(), bytes.end());
                    return true;
                },
                OutputKind::png },
            ConversionSettings {});
        ASSERT_FALSE(result.error) << messages::reason(*result.error);
        EXPECT_FALSE(written.empty());
        EXPECT_EQ(result.warnings, std::vector<std::string> { c.warning });
        const PictureResult clean = convert_one("original.png", byte_span(original),
            { {}, [](std::span<const std::uint8_t>) { return true; }, OutputKind::png },
            ConversionSettings {});
        EXPECT_EQ(clean.warnings, std::vector<std::string> {});
    }
}

// `png` with a bit of the CRC of its first chunk of `type` flipped.
QByteArray crc_flipped(const QByteArray& png, const char* type)
{
    QByteArray broken = png;
    const qsizetype at = png_chunk_at(png, type);
    const qsizetype crc = at + 8 + qsizetype(be32_at(png, at));
    broken[crc] = char(broken[crc] ^ 1);
    return broken;
}

// What leaves pixels missing or in doubt still refuses: a critical chunk
// (IHDR, PLTE, IDAT) whose CRC fails, a damaged tRNS (libpng drops it,
// and clear pixels would come out opaque), image data cut short, a palette
// index past the palette; and a number past 2^31 - 1 says which it is.
TEST(BadInput, PngFaultsThatLeavePixelsInDoubtRefuse)
{
    DOTART_REQUIRE_OUTSIDE_PICTURES("libpng/pngsuite");
    struct Case {
        PngEdit change;
        ErrorKind kind;
        const char* words; // in the reason
    };
    const Case cases[] = {
        { { "IHDR's CRC", "basn0g08.png",
              [](const QByteArray& png) { return crc_flipped(png, "IHDR"); } },
            ErrorKind::corrupt, "IHDR: CRC error" },
        { { "a palette's PLTE CRC", "basn3p08.png",
              [](const QByteArray& png) { return crc_flipped(png, "PLTE"); } },
            ErrorKind::corrupt, "PLTE: CRC error" },
        { { "a tRNS's CRC, its clear pixels left opaque", "ftbbn3p08.png",
              [](const QByteArray& png) { return crc_flipped(png, "tRNS"); } },
            ErrorKind::corrupt, "tRNS: CRC error" },
        { { "an IDAT's CRC", "basn2c08.png",
              [](const QByteArray& png) { return crc_flipped(png, "IDAT"); } },
            ErrorKind::corrupt, "IDAT: CRC error" },
        { { "the image data cut short", "basn2c08.png",
              [](const QByteArray& png) { return png.left(png_chunk_at(png, "IDAT") + 8 + 40); } },
            ErrorKind::truncated, "the file ends early" },
        { { "the image data's stream ended before the last row", "basn2c08.png",
              [](const QByteArray& png) {
                  std::vector<PngChunkEdit> chunks = png_chunks_of(png);
                  QByteArray& header = chunks.front().data;
                  header.replace(4, 4, be32_bytes(be32_at(header, 4) + 1));
                  return png_of_chunks(chunks);
              } },
            ErrorKind::corrupt, "Not enough image data" },
        { { "a palette index past a shortened PLTE", "basn3p08.png",
              [](const QByteArray& png) {
                  std::vector<PngChunkEdit> chunks = png_chunks_of(png);
                  chunks[png_chunk_index(chunks, "PLTE")].data.truncate(3 * 16);
                  return png_of_chunks(chunks);
              } },
            ErrorKind::corrupt, "Read palette index exceeding num_palette" },
        { { "IHDR's width past 2^31 - 1", "basn0g08.png",
              [](const QByteArray& png) {
                  std::vector<PngChunkEdit> chunks = png_chunks_of(png);
                  chunks.front().data.replace(0, 4, be32_bytes(0x80000020));
                  return png_of_chunks(chunks);
              } },
            ErrorKind::corrupt, "IHDR width 2147483680: PNG unsigned integer out of range" },
        { { "IHDR's height past 2^31 - 1", "basn0g08.png",
              [](const QByteArray& png) {
                  std::vector<PngChunkEdit> chunks = png_chunks_of(png);
                  chunks.front().data.replace(4, 4, be32_bytes(0xFFFFFFFF));
                  return png_of_chunks(chunks);
              } },
            ErrorKind::corrupt, "IHDR height 4294967295: PNG unsigned integer out of range" },
        { { "a chunk's length past 2^31 - 1", "basn0g08.png",
              [](const QByteArray& png) {
                  QByteArray broken = png;
                  broken.replace(png_chunk_at(png, "gAMA"), 4, be32_bytes(0x90000000));
                  return broken;
              } },
            ErrorKind::corrupt, "gAMA chunk length 2415919104: PNG unsigned integer out of range" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change.name);
        const QByteArray changed = c.change.edit(
            read_bytes(outside_pictures(QStringLiteral("libpng/pngsuite/") + c.change.picture)));
        const Result<Picture> read = decode_picture(byte_span(changed));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, c.kind) << error_kind_name(read.error().kind);
        const std::string reason = messages::reason(read.error());
        EXPECT_NE(reason.find(c.words), std::string::npos) << reason;
    }
}

} // namespace
