#include "io/container_checks.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/failure.h"

namespace dotart {

namespace {

[[noreturn]] void truncated(const char* format)
{
    fail(ErrorKind::truncated, std::string(format) + ": the file ends early");
}

void check_size(std::int64_t width, std::int64_t height, long long max_pixels)
{
    // Both sides are at most 2^32 here, so the product fits.
    if (std::uint64_t(width < 0 ? -width : width) * std::uint64_t(height < 0 ? -height : height)
        > std::uint64_t(max_pixels))
        fail(ErrorKind::too_large, too_large_detail(width, height, max_pixels));
}

std::uint32_t le16(const QByteArray& b, qsizetype at)
{
    return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}

std::uint32_t le32(const QByteArray& b, qsizetype at)
{
    return le16(b, at) | (le16(b, at + 2) << 16);
}

[[noreturn]] void broken_runs(const char* what)
{
    fail(ErrorKind::corrupt, std::string("BMP: run-length data ") + what);
}

// Walks run-length pixel data (RLE8, or RLE4 with `four_bit`) of a picture
// `width` x `rows` from `at` to its end-of-bitmap code, following where
// each code puts its pixels. Data that ends first was cut short, a code
// that ends the bitmap before its last row, or that puts pixels past the
// end of a row or below the last, leaves pixels no code gave: the reader
// would fill them with a made-up colour.
void check_bmp_runs(const QByteArray& bytes, std::uint64_t at, bool four_bit, std::uint64_t width,
    std::uint64_t rows)
{
    const auto size = std::uint64_t(bytes.size());
    std::uint64_t x = 0, y = 0;
    const auto place = [&](std::uint64_t count) {
        x += count;
        if (x > width || y >= rows)
            broken_runs("run past the end of a row");
    };
    for (;;) {
        if (at + 2 > size)
            truncated("BMP");
        const std::uint8_t count = std::uint8_t(bytes[qsizetype(at)]);
        const std::uint8_t value = std::uint8_t(bytes[qsizetype(at + 1)]);
        at += 2;
        if (count > 0) { // a run of `count` pixels
            place(count);
        } else if (value == 0) { // the end of a row
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap: every row reached?
            if (y < rows && !(y + 1 == rows && x == width))
                broken_runs("end before the last row");
            return;
        } else if (value == 2) { // a jump right and down
            if (at + 2 > size)
                truncated("BMP");
            const std::uint8_t right = std::uint8_t(bytes[qsizetype(at)]);
            const std::uint8_t down = std::uint8_t(bytes[qsizetype(at + 1)]);
            at += 2;
            y += down;
            place(right);
        } else { // `value` pixels as they are, padded to an even byte count
            place(value);
            const std::uint64_t data = four_bit ? (value + 1u) / 2 : value;
            at += (data + 1) / 2 * 2;
            if (at > size)
                truncated("BMP");
        }
    }
}

void check_bmp(const QByteArray& bytes, long long max_pixels)
{
    const auto size = std::uint64_t(bytes.size());
    if (size < 26)
        truncated("BMP");
    const std::uint64_t pixels_at = le32(bytes, 10);
    const std::uint32_t header_size = le32(bytes, 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0;
    if (header_size == 12) { // the old OS/2 header
        width = std::int16_t(le16(bytes, 18));
        height = std::int16_t(le16(bytes, 20));
        bits = le16(bytes, 24);
    } else {
        if (size < 34)
            truncated("BMP");
        width = std::int32_t(le32(bytes, 18));
        height = std::int32_t(le32(bytes, 22));
        bits = le16(bytes, 28);
        compression = le32(bytes, 30);
    }
    check_size(width, height, max_pixels);
    if (pixels_at >= size)
        truncated("BMP");
    if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) {
        if (width <= 0 || height == 0)
            return; // the reader refuses these itself
        check_bmp_runs(bytes, pixels_at, compression == 2, std::uint64_t(width),
            std::uint64_t(height < 0 ? -height : height));
        return;
    }
    // Uncompressed rows have a fixed size.
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (!uncompressed || width <= 0 || bits == 0 || bits > 64)
        return;
    const std::uint64_t row_bytes = (std::uint64_t(width) * bits + 31) / 32 * 4;
    const std::uint64_t rows = std::uint64_t(height < 0 ? -height : height);
    if (rows != 0 && row_bytes > (size - pixels_at) / rows)
        truncated("BMP");
}

} // namespace

void check_container(const QByteArray& bytes, long long max_pixels)
{
    if (bytes.startsWith("BM"))
        check_bmp(bytes, max_pixels);
}

std::string claimed_size_fault(const char* format, long long width, long long height,
    long long file_bytes, long long max_pixels, long long most_pixels_per_byte)
{
    // Both sides are below 2^32 and the file below 2^40, so nothing overflows.
    if (width * height > max_pixels)
        return std::string(format) + ": " + too_large_detail(width, height, max_pixels);
    if (width * height > most_pixels_per_byte * file_bytes)
        return std::string(format) + ": " + std::to_string(width) + " x " + std::to_string(height)
            + " pixels, more than a file of " + std::to_string(file_bytes) + " bytes can describe";
    return {};
}

std::string too_large_detail(long long width, long long height, long long max_pixels)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, more than "
        + std::to_string(max_pixels / 1000000) + " megapixels";
}

} // namespace dotart
