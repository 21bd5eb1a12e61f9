/*
 * Walks the chunks first, gathering the header fields, palette, alphas and joined IDAT data, then
 * inflates that data in one call and undoes the filters row by row. Palette pictures take one more
 * step, from packed entries to RGB or RGBA. Each stage relies on the checks of the one before, and
 * a failed check throws at once.
 */
#pragma once

// A small PNG reader for checking what our writer produces, written from the
// PNG format alone and sharing no code with the writer: chunks and their
// CRCs, zlib's own inflate for the data, and the five row filters. It reads
// only what the writer may write (8-bit RGB or RGBA, not interlaced) and throws
// std::runtime_error for anything else or anything inconsistent.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include <dotart/picture.h>

namespace dotart::testing {

inline Picture decode_png_independently(const std::uint8_t* data, std::size_t size)
{
    const auto fail = [](const std::string& why) { throw std::runtime_error("PNG: " + why); };
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16)
            | (std::uint32_t(data[at + 2]) << 8) | std::uint32_t(data[at + 3]);
    };
    static const std::uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (size < 8 || std::memcmp(data, signature, 8) != 0)
        fail("signature");

    std::uint32_t width = 0, height = 0;
    int channels = 3, bits = 8;
    bool indexed = false;
    std::vector<std::uint8_t> compressed, palette, alphas;
    bool ended = false;
    // Only IEND ends the walk; a file without it runs into the check below and throws.
    for (std::size_t at = 8; !ended;) {
        if (at + 12 > size)
            fail("chunk past the end");
        const std::uint32_t length = be32(at);
        // The check above makes the subtraction safe from wrapping, and this one keeps the body
        // and its CRC inside the buffer.
        if (length > size - at - 12)
            fail("chunk length");
        const std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
        const std::uint8_t* body = data + at + 8;
        // The CRC covers type and data but not the length, so the second call continues from the
        // first one's value.
        if (crc32(crc32(0, data + at + 4, 4), body, length) != be32(at + 8 + length))
            fail("CRC of " + type);
        if (at == 8 && type != "IHDR")
            fail("IHDR is not first");
        if (type == "IHDR") {
            if (length != 13)
                fail("IHDR length");
            width = be32(at + 8);
            height = be32(at + 12);
            // 8-bit RGB or RGBA, or a palette of 1, 2, 4 or 8 bits; deflate,
            // adaptive filters, no interlace.
            bits = body[8];
            indexed = body[9] == 3;
            const bool rgb = bits == 8 && (body[9] == 2 || body[9] == 6);
            const bool palette_bits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
            if (!(rgb || (indexed && palette_bits)) || body[10] != 0 || body[11] != 0
                || body[12] != 0)
                fail("not 8-bit RGB or RGBA, nor a palette, without interlace");
            channels = indexed ? 1 : body[9] == 6 ? 4 : 3;
        } else if (type == "PLTE") {
            // A palette must come before the first IDAT data and holds at most 256 entries of
            // three bytes.
            if (length % 3 != 0 || length == 0 || length > 768 || !compressed.empty())
                fail("PLTE");
            palette.assign(body, body + length);
        } else if (type == "tRNS") {
            // Alphas may be fewer than the palette's entries but not more, which is why PLTE has
            // to be there already.
            if (!indexed || palette.empty() || length > palette.size() / 3)
                fail("tRNS");
            alphas.assign(body, body + length);
        } else if (type == "IDAT") {
            // The data may be split over several IDAT chunks; joined in file order they form one
            // zlib stream.
            compressed.insert(compressed.end(), body, body + length);
        } else if (type == "IEND") {
            ended = true;
            if (at + 12 != size)
                fail("bytes after IEND");
        } else if (!(type[0] & 0x20)) {
            // Bit 0x20 of the first letter is clear in capitals, which mark critical chunks;
            // others, such as tEXt, are skipped once their CRC is checked.
            fail("unknown critical chunk " + type);
        }
        at += 12 + std::size_t(length);
    }
    if (width == 0 || height == 0)
        fail("no size");
    if (indexed && palette.empty())
        fail("no PLTE");

    // Bytes a pixel for the filters (at least one), and a row's bytes.
    const std::size_t n = std::max<std::size_t>(1, std::size_t(channels * bits / 8));
    // Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes.
    const std::size_t stride = (std::size_t(width) * std::size_t(channels * bits) + 7) / 8;
    std::vector<std::uint8_t> raw((stride + 1) * height + 1);
    z_stream zlib {};
    if (inflateInit(&zlib) != Z_OK)
        fail("inflateInit");
    zlib.next_in = compressed.data();
    zlib.avail_in = uInt(compressed.size());
    zlib.next_out = raw.data();
    zlib.avail_out = uInt(raw.size());
    const int status = inflate(&zlib, Z_FINISH);
    const std::size_t produced = zlib.total_out;
    const bool all_input = zlib.avail_in == 0;
    // Called before the check below can throw, so zlib's state is released on failure too.
    inflateEnd(&zlib);
    // One spare byte of room shows data longer than the picture.
    if (status != Z_STREAM_END || produced != raw.size() - 1 || !all_input)
        fail("zlib stream (status " + std::to_string(status) + ", " + std::to_string(produced)
            + " bytes of " + std::to_string(raw.size() - 1) + ")");

    Picture picture
        = Picture::create(int(width), int(height), indexed ? (alphas.empty() ? 3 : 4) : channels)
              .value();
    // The row above the first one counts as all zeros.
    std::vector<std::uint8_t> previous(stride, 0), row(stride);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = raw.data() + y * (stride + 1);
        // Palette rows are unfiltered in `row`, since their packed bytes are not yet pixels.
        std::uint8_t* out = indexed ? row.data() : picture.row(int(y));
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= n ? out[i - n] : 0, b = previous[i],
                      c = i >= n ? previous[i - n] : 0;
            int predictor = 0;
            switch (in[0]) {
            case 0:
                break;
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                predictor = (a + b) / 2;
                break;
            case 4: {
                // Picks the neighbour nearest to a + b - c, ties going to a, then b. With a = 10,
                // b = 20, c = 15, p is 15, the distances are 5, 5 and 0, and c is taken.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                break;
            }
            default:
                fail("filter type " + std::to_string(in[0]));
            }
            // The sum wraps at 256: 200 + 100 gives 44.
            out[i] = std::uint8_t(in[1 + i] + predictor);
        }
        // The next row is predicted from the restored bytes, not the filtered ones.
        std::memcpy(previous.data(), out, stride);
        if (!indexed)
            continue;
        // Entries packed high bits first, each looked up in PLTE and tRNS.
        std::uint8_t* pixel = picture.row(int(y));
        for (std::uint32_t x = 0; x < width; ++x, pixel += picture.channels()) {
            const std::size_t bit = std::size_t(x) * std::size_t(bits);
            // With 2 bits, pixel 5 starts at bit 10: byte 1, shifted right by 4 and masked with 3.
            const std::size_t entry
                = (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
            if (entry >= palette.size() / 3)
                fail("entry " + std::to_string(entry) + " outside PLTE");
            std::memcpy(pixel, palette.data() + 3 * entry, 3);
            // Entries beyond the end of tRNS are opaque.
            if (picture.channels() == 4)
                pixel[3] = entry < alphas.size() ? alphas[entry] : 255;
        }
    }
    return picture;
}

} // namespace dotart::testing
