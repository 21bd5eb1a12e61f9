#include "io/bmp_reader.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/new_picture.h"
#include "io/picture_format.h"
#include "io/size_checks.h"

namespace dotart {

// How many pixels a byte of a BMP can stand for, at most, with room to
// spare (claimed_size_fault): a run-length jump skips at most 255 x 255
// pixels in four bytes, 16256 pixels a byte.
constexpr long long kBmpPixelsPerByte = 16384;

namespace {

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kAlphaFields = 6
};

[[noreturn]] void truncated()
{
    fail(ErrorKind::truncated, "BMP: the file ends early");
}

[[noreturn]] void broken_runs(const char* what)
{
    fail(ErrorKind::corrupt, std::string("BMP: run-length data ") + what);
}

struct Header {
    std::uint32_t header_size = 0;
    std::int64_t width = 0, height = 0; // height < 0: rows run top down
    std::uint32_t bits = 0, compression = kRgb, colours_used = 0;
    std::uint64_t pixels_at = 0;
    std::array<std::uint32_t, 4> masks {}; // red, green, blue, alpha
    bool masks_given = false;
};

std::optional<Header> read_header(Bytes bytes)
{
    if (bytes.size() < 26 || !starts_with(bytes, "BM"))
        return std::nullopt;
    const std::uint8_t* p = bytes.data();
    Header header;
    header.pixels_at = read_le32(p + 10);
    header.header_size = read_le32(p + 14);
    if (header.header_size == 12) { // the old OS/2 header, its sides unsigned
        header.width = read_le16(p + 18);
        header.height = read_le16(p + 20);
        header.bits = read_le16(p + 24);
        return header;
    }
    if (header.header_size < 40 || bytes.size() < 14 + std::uint64_t(header.header_size))
        return std::nullopt;
    header.width = std::int32_t(read_le32(p + 18));
    header.height = std::int32_t(read_le32(p + 22));
    header.bits = read_le16(p + 28);
    header.compression = read_le32(p + 30);
    header.colours_used = read_le32(p + 46);
    // Version 2 and later carry the bit fields in the header, version 3
    // and later an alpha field too; the plain header puts them after it.
    const bool fields = header.compression == kBitFields || header.compression == kAlphaFields;
    const int in_header = header.header_size >= 56 ? 4 : header.header_size >= 52 ? 3 : 0;
    const int after = in_header == 0 && fields ? (header.compression == kAlphaFields ? 4 : 3) : 0;
    const std::uint64_t masks_at = 54;
    if (bytes.size() < masks_at + 4 * std::uint64_t(in_header + after))
        truncated();
    for (int i = 0; i < in_header + after; ++i)
        header.masks[std::size_t(i)] = read_le32(p + masks_at + 4 * std::size_t(i));
    header.masks_given = in_header + after > 0;
    return header;
}

// A bit field, narrowed to its top 8 bits and widened back to 8 by
// repeating its bits (5 bits abcde become abcdeabc).
struct Field {
    std::uint32_t mask = 0;
    int shift = 0, missing = 8;

    explicit Field(std::uint32_t field_mask)
        : mask(field_mask)
    {
        std::uint32_t m = mask;
        while (m >= 0x100 || (m != 0 && (m & 1) == 0)) {
            m >>= 1;
            ++shift;
        }
        for (missing = 8; m != 0 && missing > 0; m >>= 1)
            --missing;
    }

    std::uint8_t operator()(std::uint32_t pixel) const
    {
        std::uint32_t value = (pixel & mask) >> shift;
        if (missing == 0 || missing == 8)
            return std::uint8_t(value);
        int filled = 8 - missing;
        value <<= missing;
        do {
            value |= value >> filled;
            filled <<= 1;
        } while (filled < 8);
        return std::uint8_t(value);
    }
};

// Where stored row `y` goes in the picture.
int picture_row(const Header& header, int height, int y)
{
    return header.height < 0 ? y : height - 1 - y;
}

// Run-length coded colour numbers (RLE8, or RLE4), each stored row into
// its picture row of `indices`. Pixels a jump passes over keep number 0;
// data that ends first, a code that ends the bitmap before its last row or
// puts pixels past the end of a row or below the last fail.
void read_runs(
    Bytes data, const Header& header, int width, int height, std::vector<std::uint8_t>& indices)
{
    const bool four_bit = header.compression == kRle4;
    std::size_t at = 0, x = 0, y = 0;
    const std::size_t w = std::size_t(width), rows = std::size_t(height);
    const auto place = [&](std::size_t count) {
        if (x + count > w || y >= rows)
            broken_runs("run past the end of a row");
        std::uint8_t* out
            = indices.data() + std::size_t(picture_row(header, height, int(y))) * w + x;
        x += count;
        return out;
    };
    for (;;) {
        if (at + 2 > data.size())
            truncated();
        const std::uint8_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) { // a run of `count` pixels
            std::uint8_t* out = place(count);
            for (std::size_t i = 0; i < count; ++i)
                out[i] = four_bit ? (i % 2 == 0 ? value >> 4 : value & 15) : value;
        } else if (value == 0) { // the end of a row
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap: every row reached?
            if (y < rows && !(y + 1 == rows && x == w))
                broken_runs("end before the last row");
            return;
        } else if (value == 2) { // a jump right and down
            if (at + 2 > data.size())
                truncated();
            const std::size_t right = data[at], down = data[at + 1];
            at += 2;
            y += down;
            place(right);
        } else { // `value` pixels as they are, padded to an even byte count
            const std::size_t stored = four_bit ? (value + 1u) / 2 : value;
            if (at + stored > data.size())
                truncated();
            std::uint8_t* out = place(value);
            for (std::size_t i = 0; i < value; ++i) {
                const std::uint8_t byte = data[at + (four_bit ? i / 2 : i)];
                out[i] = four_bit ? (i % 2 == 0 ? byte >> 4 : byte & 15) : byte;
            }
            at += (stored + 1) / 2 * 2;
        }
    }
}

// Uncompressed colour numbers of 1, 4 or 8 bits, each stored row into its
// picture row of `indices`.
void read_index_rows(
    Bytes data, const Header& header, int width, int height, std::vector<std::uint8_t>& indices)
{
    const std::size_t row_bytes = (std::size_t(width) * header.bits + 31) / 32 * 4;
    const int per_byte = 8 / int(header.bits);
    const unsigned mask = (1u << header.bits) - 1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = data.data() + std::size_t(y) * row_bytes;
        std::uint8_t* out
            = indices.data() + std::size_t(picture_row(header, height, y)) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const int shift = int(header.bits) * (per_byte - 1 - x % per_byte);
            out[x] = std::uint8_t((in[x / per_byte] >> shift) & mask);
        }
    }
}

// A table whose size the header leaves out is full, unless the pixels start
// before a full one would end (as OS/2 files have it): then it holds the
// entries that fit before them.
std::uint64_t implied_colours(const Header& header, std::uint64_t table_at, std::uint64_t entry)
{
    const std::uint64_t full = std::uint64_t(1) << header.bits;
    if (header.pixels_at <= table_at)
        return full;
    return std::max<std::uint64_t>(1, std::min(full, (header.pixels_at - table_at) / entry));
}

Picture read_palette_picture(Bytes bytes, const Header& header, std::uint64_t table_at,
    std::uint64_t colours, std::uint64_t data_at, int width, int height)
{
    if (colours > 256)
        fail(ErrorKind::corrupt, "BMP: a colour table of " + std::to_string(colours) + " entries");
    const std::uint64_t entry = header.header_size == 12 ? 3 : 4;
    if (table_at + colours * entry > bytes.size())
        truncated();
    std::vector<std::array<std::uint8_t, 3>> table(colours);
    bool grey = true;
    for (std::uint64_t i = 0; i < colours; ++i) {
        const std::uint8_t* bgr = bytes.data() + table_at + i * entry;
        table[i] = { bgr[2], bgr[1], bgr[0] };
        grey = grey && bgr[0] == bgr[1] && bgr[1] == bgr[2];
    }

    std::vector<std::uint8_t> indices(std::size_t(width) * std::size_t(height), 0);
    const Bytes data = bytes.subspan(std::min<std::uint64_t>(data_at, bytes.size()));
    if (header.compression == kRle8 || header.compression == kRle4)
        read_runs(data, header, width, height, indices);
    else
        read_index_rows(data, header, width, height, indices);

    Picture picture = new_picture(width, height, grey ? 1 : 3);
    std::uint8_t* out = picture.data();
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] >= colours)
            fail(ErrorKind::corrupt,
                "BMP: colour " + std::to_string(indices[i]) + " of a table of "
                    + std::to_string(colours));
        const auto& rgb = table[indices[i]];
        if (grey) {
            *out++ = rgb[0];
        } else {
            out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2];
            out += 3;
        }
    }
    return picture;
}

Picture read_field_picture(
    Bytes bytes, const Header& header, std::uint64_t data_at, int width, int height)
{
    std::array<std::uint32_t, 4> masks = header.masks;
    const bool fields = header.compression == kBitFields || header.compression == kAlphaFields;
    if (!fields) {
        masks[0] = header.bits == 16 ? 0x7C00 : 0xFF0000;
        masks[1] = header.bits == 16 ? 0x03E0 : 0x00FF00;
        masks[2] = header.bits == 16 ? 0x001F : 0x0000FF;
    }
    // Alpha where the fields give one, or, stored plainly at 32 bits, where a
    // newer header names the top byte.
    const bool alpha = masks[3] != 0 && (fields || (header.bits == 32 && masks[3] == 0xFF000000));
    const Field red(masks[0]), green(masks[1]), blue(masks[2]), clear(alpha ? masks[3] : 0);
    const int channels = alpha ? 4 : 3;
    const std::size_t bytes_per_pixel = header.bits / 8;
    Picture picture = new_picture(width, height, channels);
    const std::size_t row_bytes = (std::size_t(width) * header.bits + 31) / 32 * 4;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = bytes.data() + data_at + std::size_t(y) * row_bytes;
        std::uint8_t* out = picture.row(picture_row(header, height, y));
        for (int x = 0; x < width; ++x, in += bytes_per_pixel, out += channels) {
            std::uint32_t pixel = read_le16(in);
            if (bytes_per_pixel > 2)
                pixel |= std::uint32_t(in[2]) << 16;
            if (bytes_per_pixel > 3)
                pixel |= std::uint32_t(in[3]) << 24;
            out[0] = red(pixel), out[1] = green(pixel), out[2] = blue(pixel);
            if (alpha)
                out[3] = clear(pixel);
        }
    }
    return picture;
}

// Fails a BMP whose kind is not read: compressions 4 and 5 hold a JPEG or
// PNG, 11 to 13 CMYK (real kinds of BMP, unsupported); any other number is
// damage. The planes are not looked at: there is only ever one, and
// decoders have always ignored the field.
void check_kind(const Header& header)
{
    const std::uint32_t bits = header.bits, compression = header.compression;
    const bool known
        = (compression == kRgb
              && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
        || (compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4)
        || ((compression == kBitFields || compression == kAlphaFields)
            && (bits == 16 || bits == 32));
    const bool named = compression <= kAlphaFields || (compression >= 11 && compression <= 13);
    if (!named)
        fail(ErrorKind::corrupt, "BMP: compression " + std::to_string(compression));
    if (!known)
        fail(ErrorKind::unsupported_feature,
            "BMP: " + std::to_string(bits) + " bits a pixel, compression "
                + std::to_string(compression));
}

} // namespace

bool looks_like_bmp(Bytes bytes)
{
    return starts_with(bytes, "BM");
}

std::optional<std::pair<int, int>> bmp_size(Bytes bytes)
{
    const std::optional<Header> header = read_header(bytes);
    if (!header || header->width <= 0 || header->height == 0
        || header->height == std::int64_t(INT32_MIN))
        return std::nullopt;
    return std::pair { int(header->width),
        int(header->height < 0 ? -header->height : header->height) };
}

// Fails a header of a size no version has. OS/2's second version may end
// after any of its fields (16 to 64 bytes); we read it only whole.
void check_header_size(Bytes bytes)
{
    if (bytes.size() < 18)
        return; // the file ends early, as read_header tells
    const std::uint32_t size = read_le32(bytes.data() + 14);
    for (const std::uint32_t known : { 12, 40, 52, 56, 64, 108, 124 }) {
        if (size == known)
            return;
    }
    if (size >= 16 && size < 64)
        fail(ErrorKind::unsupported_feature,
            "BMP: an OS/2 header of " + std::to_string(size) + " bytes");
    fail(ErrorKind::corrupt, "BMP: a header of " + std::to_string(size) + " bytes");
}

Picture decode_bmp(Bytes bytes, long long max_pixels)
{
    check_header_size(bytes);
    const std::optional<Header> found = read_header(bytes);
    if (!found)
        truncated();
    const Header& header = *found;
    // Both sides are below 2^32 here, so nothing overflows; the message
    // names the sides as stored.
    const std::int64_t columns = header.width < 0 ? -header.width : header.width;
    const std::int64_t rows = header.height < 0 ? -header.height : header.height;
    if (columns * rows > max_pixels)
        fail(ErrorKind::too_large, too_large_detail(header.width, header.height, max_pixels));
    if (const std::string fault = claimed_size_fault(
            "BMP", columns, rows, (long long)bytes.size(), max_pixels, kBmpPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);
    if (header.width <= 0 || rows == 0)
        fail(ErrorKind::corrupt, "BMP: a picture of no pixels");
    const int width = int(header.width), height = int(rows);

    check_kind(header);
    const std::uint32_t bits = header.bits, compression = header.compression;
    // The colour table follows the headers (and bit fields given after the
    // plain header); the pixels start where the file header says, but never
    // inside the table.
    const std::uint64_t mask_bytes = header.header_size == 40 && header.masks_given
        ? (compression == kAlphaFields ? 16 : 12)
        : 0;
    const std::uint64_t table_at = 14 + std::uint64_t(header.header_size) + mask_bytes;
    const std::uint64_t entry = header.header_size == 12 ? 3 : 4;
    const std::uint64_t colours = bits > 8 ? 0
        : header.colours_used              ? header.colours_used
                                           : implied_colours(header, table_at, entry);
    const std::uint64_t table_bytes = colours * entry;
    // An offset inside the headers would read them as pixels.
    if (header.pixels_at < table_at)
        fail(ErrorKind::corrupt,
            "BMP: pixels at byte " + std::to_string(header.pixels_at) + ", inside the "
                + std::to_string(table_at) + " bytes of its headers");
    const std::uint64_t data_at = std::max(header.pixels_at, table_at + table_bytes);
    if (data_at >= bytes.size())
        truncated();
    if (compression != kRle8 && compression != kRle4) {
        // Every row is padded to 4 bytes, but a file that ends with the
        // last row's pixels lacks only its padding, which holds none.
        const std::uint64_t row_bytes = (std::uint64_t(width) * bits + 31) / 32 * 4;
        const std::uint64_t last_row = (std::uint64_t(width) * bits + 7) / 8;
        const std::uint64_t held = bytes.size() - data_at;
        if (held < last_row || (held - last_row) / row_bytes < std::uint64_t(height) - 1)
            truncated();
    }
    if (bits <= 8)
        return read_palette_picture(bytes, header, table_at, colours, data_at, width, height);
    return read_field_picture(bytes, header, data_at, width, height);
}

// A colour-table BMP's numbers (one byte a pixel) come before its colours
// (up to four bytes a pixel).
// Its row of the table in formats.h, which names it.
extern const PictureFormat kBmpFormat = {
    .name = "BMP",
    .extensions = ".bmp ",
    .matches = looks_like_bmp,
    .size = bmp_size,
    .orientation = nullptr,
    .memory = bytes_per_pixel<5>,
    .decode = decode_whole<decode_bmp>,
};

} // namespace dotart
