// The PNG writer's hand-made DEFLATE blocks and whole files, read back by
// decoders that share nothing with the writer: zlib's inflate and the small
// reader in png_decoder.h.
#include <gtest/gtest.h>

#include <vector>

#include <QTemporaryDir>
#include <zlib.h>

#include <dotart/picture_io.h>

#include "io/deflate_runs.h"
#include "kernels/resample.h"
#include "library_support.h"
#include "png_decoder.h"
#include "qt_fixtures.h"
#include "test_support.h"

using namespace dotart;
using namespace dotart::testing;

namespace {

// Inflates a raw DEFLATE stream whose last block is not final: everything
// it holds must come out and every input byte must be used.
std::vector<std::uint8_t> inflate_raw(std::vector<std::uint8_t> stream, std::size_t expected)
{
    std::vector<std::uint8_t> out(expected + 1);
    z_stream zlib {};
    EXPECT_EQ(inflateInit2(&zlib, -15), Z_OK);
    zlib.next_in = stream.data();
    zlib.avail_in = uInt(stream.size());
    zlib.next_out = out.data();
    zlib.avail_out = uInt(out.size());
    const int status = inflate(&zlib, Z_SYNC_FLUSH);
    EXPECT_TRUE(status == Z_OK || status == Z_BUF_ERROR) << status;
    EXPECT_EQ(zlib.avail_in, 0u) << "all input used";
    out.resize(zlib.total_out);
    inflateEnd(&zlib);
    return out;
}

// Row lengths that lead to every length code of RFC 1951 3.2.5 and to each
// side of its boundaries (a row is a literal, then copies of at most 258
// bytes from distance 1, which is the only distance the encoder uses), to
// the splits that must not leave one or two bytes over, and to rows around
// 65535 bytes.
std::vector<std::size_t> row_lengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 4 * 258 + 8; ++n)
        lengths.push_back(n);
    for (std::size_t n : { 65533, 65534, 65535, 65536, 65537, 3 * 21846 })
        lengths.push_back(n);
    return lengths;
}

TEST(DeflateRuns, InflateToUpRowsOfZeros)
{
    for (std::size_t row_bytes : row_lengths()) {
        for (std::size_t rows : { 0, 1, 2, 7 }) {
            std::vector<std::uint8_t> stream;
            encode_up_rows(stream, row_bytes, rows);
            std::vector<std::uint8_t> expected;
            for (std::size_t r = 0; r < rows; ++r) {
                expected.push_back(2);
                expected.insert(expected.end(), row_bytes, 0);
            }
            ASSERT_EQ(inflate_raw(stream, expected.size()), expected)
                << rows << " rows of " << row_bytes << " bytes";
        }
    }
}

// A block picture with blocks of the given widths in every row.
BlockPicture blocks_of(
    int width, int height, int small_width, int small_height, unsigned seed, int channels = 3)
{
    BlockPicture blocks;
    blocks.small = noise_picture(small_width, small_height, channels, seed);
    blocks.column_of = nearest_map(small_width, width);
    blocks.row_of = nearest_map(small_height, height);
    return blocks;
}

TEST(PngWriter, IndependentDecoderReadsEveryShape)
{
    struct Shape {
        int width, height, small_width, small_height;
    };
    const Shape shapes[] = {
        { 1, 1, 1, 1 }, // the smallest picture
        { 50, 1, 7, 1 }, // one row
        { 1, 40, 1, 3 }, // one column, repeated rows
        { 86, 600, 5, 2 }, // runs of 300 equal rows
        { 300, 259, 300, 1 }, // 258 repeated rows after the first, no repeated columns
        { 97, 97, 97, 97 }, // no repeats at all
        { 21844, 3, 9, 2 }, // rows of 65532 bytes
        { 21845, 4, 11, 2 }, // rows of 65535 bytes
        { 21846, 5, 5, 5 }, // rows of 65538 bytes, no repeated rows
        { 333, 222, 20, 14 }, // an ordinary pixel-art picture
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("out.png");
    unsigned seed = 1;
    // RGBA too, where transparency is kept: the Sub filter then reaches back
    // four bytes.
    for (int channels : { 3, 4 })
        for (const Shape& s : shapes) {
            const BlockPicture blocks
                = blocks_of(s.width, s.height, s.small_width, s.small_height, ++seed, channels);
            const Picture expected = blocks.expand();
            save(path, blocks);
            QByteArray bytes = read_bytes(path);
            EXPECT_EQ(
                decode_png_independently(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                    std::size_t(bytes.size())),
                expected)
                << s.width << "x" << s.height << " in blocks of " << s.small_width << "x"
                << s.small_height << ", " << channels << " channels";
            save(path, expected);
            EXPECT_EQ(read_bytes(path), bytes) << "the plain writer gives the same bytes";
        }
    // Maps that start past the first block and go back: an animation's frame
    // cut to the part that changed shows blocks from the middle of `small`.
    for (int channels : { 3, 4 }) {
        BlockPicture blocks;
        blocks.small = noise_picture(4, 3, channels, ++seed);
        blocks.column_of = { 3, 3, 1, 1, 1, 0, 2, 2 };
        blocks.row_of = { 2, 0, 0, 1 };
        save(path, blocks);
        const QByteArray bytes = read_bytes(path);
        EXPECT_EQ(decode_png_independently(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                      std::size_t(bytes.size())),
            blocks.expand())
            << channels << " channels";
    }
}

// A palette PNG shows the very pixels of the RGB one, at every bit depth,
// with transparent and half-transparent blocks; with more than 256 colours
// it stays RGB. Read back by the independent decoder and by Qt's.
TEST(PngWriter, IndexedPngHasTheSamePixels)
{
    struct Case {
        const char* name;
        int colours, channels, expected_bits; // 0: no palette PNG
    };
    const Case cases[] = {
        { "two colours", 2, 3, 1 },
        { "three", 3, 3, 2 },
        { "sixteen", 16, 3, 4 },
        { "seventeen", 17, 3, 8 },
        { "256", 256, 3, 8 },
        { "257, too many", 257, 3, 0 },
        { "transparent and opaque", 3, 4, 2 }, // with the clear entry, four
        { "half transparent", 200, 4, 8 },
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("indexed.png");
    for (const Case& c : cases) {
        // Blocks of a picture whose colours come from a palette of c.colours.
        BlockPicture blocks = blocks_of(333, 222, 40, 30, 7, c.channels);
        const Picture palette = noise_picture(c.colours, 1, c.channels, 11);
        for (int y = 0; y < blocks.small.height(); ++y)
            for (int x = 0; x < blocks.small.width(); ++x) {
                const int entry = (x + y * blocks.small.width()) % c.colours;
                std::memcpy(blocks.small.row(y) + x * c.channels,
                    palette.row(0) + entry * c.channels, std::size_t(c.channels));
            }
        if (c.channels == 4 && c.colours == 3) // clear and opaque, as --keep-alpha makes them
            for (int y = 0; y < blocks.small.height(); ++y)
                for (int x = 0; x < blocks.small.width(); ++x) {
                    std::uint8_t* p = blocks.small.row(y) + 4 * x;
                    p[3] = (x + y) % 3 == 0 ? 0 : 255;
                    if (p[3] == 0)
                        p[0] = p[1] = p[2] = 0;
                }
        ASSERT_TRUE(write_png(fs_path(path), blocks, PngOptions { "", true })) << c.name;
        const QByteArray bytes = read_bytes(path);
        const int colour_type = std::uint8_t(bytes[25]), bits = std::uint8_t(bytes[24]);
        if (c.expected_bits == 0) {
            EXPECT_EQ(colour_type, c.channels == 4 ? 6 : 2) << c.name;
        } else {
            EXPECT_EQ(colour_type, 3) << c.name;
            EXPECT_EQ(bits, c.expected_bits) << c.name;
        }
        const Picture expected = blocks.expand();
        EXPECT_EQ(decode_png_independently(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                      std::size_t(bytes.size())),
            expected)
            << c.name;
        // Qt's reader (libpng) gives the same pixels; it drops an alpha
        // channel that is opaque everywhere, as ours does for RGB blocks.
        QImage qt;
        ASSERT_TRUE(qt.load(path)) << c.name;
        qt.convertTo(c.channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        for (int y = 0; y < expected.height(); y += 17)
            ASSERT_EQ(std::memcmp(qt.constScanLine(y), expected.row(y), expected.stride()), 0)
                << c.name << ", row " << y;
    }
}

// The reader itself must refuse what is wrong, or the checks above prove
// nothing: a flipped bit anywhere in a chunk breaks its CRC or its data.
TEST(PngWriter, IndependentDecoderRefusesDamage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.png");
    save(path, blocks_of(40, 30, 5, 4, 3));
    const QByteArray good = read_bytes(path);
    for (qsizetype at : { qsizetype(0), qsizetype(20), good.size() / 2, good.size() - 5 }) {
        QByteArray bad = good;
        bad[at] = char(bad[at] ^ 0x10);
        EXPECT_THROW(
            decode_png_independently(
                reinterpret_cast<const std::uint8_t*>(bad.constData()), std::size_t(bad.size())),
            std::runtime_error)
            << "bit flipped at " << at;
    }
    EXPECT_THROW(decode_png_independently(reinterpret_cast<const std::uint8_t*>(good.constData()),
                     std::size_t(good.size() - 1)),
        std::runtime_error);
}

} // namespace
