#include "io/container_checks.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dotart {

namespace {

[[noreturn]] void truncated(const char* format)
{
    throw std::runtime_error(std::string(format) + " ファイルが途中で切れています (truncated)");
}

std::uint32_t le16(const QByteArray& b, qsizetype at)
{
    return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}

std::uint32_t le32(const QByteArray& b, qsizetype at)
{
    return le16(b, at) | (le16(b, at + 2) << 16);
}

void check_bmp(const QByteArray& bytes)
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
    if (pixels_at >= size)
        truncated("BMP");
    // Run-length data has no fixed size; uncompressed rows do.
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (!uncompressed || width <= 0 || bits == 0 || bits > 64)
        return;
    const std::uint64_t row_bytes = (std::uint64_t(width) * bits + 31) / 32 * 4;
    const std::uint64_t rows = std::uint64_t(height < 0 ? -height : height);
    if (rows != 0 && row_bytes > (size - pixels_at) / rows)
        truncated("BMP");
}

// Walks the GIF blocks up to the end of the first picture's data.
void check_gif(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    qsizetype at = 13; // signature and logical screen descriptor
    if (size < at)
        truncated("GIF");
    const auto colour_table_bytes = [](std::uint8_t flags) -> qsizetype {
        return (flags & 0x80) ? 3 * (qsizetype(2) << (flags & 7)) : 0;
    };
    const auto skip_sub_blocks = [&] {
        for (;;) {
            if (at >= size)
                truncated("GIF");
            const qsizetype length = std::uint8_t(bytes[at++]);
            if (length == 0)
                return;
            at += length;
        }
    };
    at += colour_table_bytes(std::uint8_t(bytes[10]));
    for (;;) {
        if (at >= size)
            truncated("GIF");
        const std::uint8_t block = std::uint8_t(bytes[at++]);
        if (block == 0x21) { // extension: label, then sub-blocks
            ++at;
            skip_sub_blocks();
        } else if (block == 0x2C) { // image descriptor
            if (at + 9 > size)
                truncated("GIF");
            at += 9 + colour_table_bytes(std::uint8_t(bytes[at + 8]));
            ++at; // LZW minimum code size
            skip_sub_blocks();
            return;
        } else {
            return; // a trailer or an unknown block: left to the reader to judge
        }
    }
}

} // namespace

void check_container(const QByteArray& bytes)
{
    if (bytes.startsWith("BM"))
        check_bmp(bytes);
    else if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        check_gif(bytes);
}

} // namespace dotart
