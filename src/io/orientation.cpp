/*
 * Finds the orientation, 1 to 8, recorded in the bytes of a JPEG, TIFF, WebP or PNG file, without
 * decoding pixels. exif_orientation tells the container by its first bytes and walks its segments
 * or chunks by their lengths until it meets EXIF data. It then hands tiff_orientation the bytes
 * cut off where that data ends, plus the offset where the TIFF structure starts, so the bounds
 * checks there stop at the data's end. Whatever is absent, cut short or out of range comes out as
 * 1.
 */
#include "io/orientation.h"

#include <algorithm>
#include <cstdint>

#include <zlib.h>

namespace dotart {

namespace {

// The orientation tag of a TIFF structure (the body of EXIF data).
int tiff_orientation(const QByteArray& bytes, qsizetype start)
{
    const qsizetype size = bytes.size();
    if (start < 0 || start + 8 > size)
        return 1;
    const bool little = bytes[start] == 'I' && bytes[start + 1] == 'I';
    if (!little && !(bytes[start] == 'M' && bytes[start + 1] == 'M'))
        return 1;
    // The bytes go through uint8_t because a plain char may be signed, and a value such as 0xFF
    // would then spread ones over the higher bits.
    const auto u16 = [&](qsizetype at) {
        const auto a = std::uint8_t(bytes[at]), b = std::uint8_t(bytes[at + 1]);
        return little ? unsigned(a | (b << 8)) : unsigned((a << 8) | b);
    };
    const auto u32 = [&](qsizetype at) {
        return little ? (u16(at) | (std::uint32_t(u16(at + 2)) << 16))
                      : ((std::uint32_t(u16(at)) << 16) | u16(at + 2));
    };
    // Offsets inside a TIFF structure count from its own start: with start 12 and a stored offset
    // of 8, the directory is at 20. One below start + 8 would overlap the header.
    const qsizetype ifd = start + qsizetype(u32(start + 4));
    if (ifd < start + 8 || ifd + 2 > size)
        return 1;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        const qsizetype entry = ifd + 2 + qsizetype(i) * 12;
        // The entry count comes from the file and may promise more than the bytes hold, so each
        // 12-byte entry is checked before it is read.
        if (entry + 12 > size)
            return 1;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) { // Orientation, SHORT
            // A SHORT fills the first two bytes of the four-byte value field, in either byte
            // order, so u16 at offset 8 is right for both.
            const unsigned value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

} // namespace

int exif_orientation(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    if (bytes.startsWith("\xFF\xD8")) {
        // JPEG: marker segments up to the start of the scan.
        for (qsizetype at = 2; at + 4 <= size && std::uint8_t(bytes[at]) == 0xFF;) {
            const auto marker = std::uint8_t(bytes[at + 1]);
            if (marker == 0xDA || marker == 0xD9)
                break;
            const qsizetype length
                = (qsizetype(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
            // The TIFF structure starts 10 bytes in: marker 2, length 2, "Exif\0\0" 6. The length
            // counts itself, hence at least 8.
            if (marker == 0xE1 && length >= 8 && bytes.mid(at + 4, 6) == QByteArray("Exif\0\0", 6))
                return tiff_orientation(bytes.left(at + 2 + length), at + 10);
            at += 2 + length;
        }
    } else if (bytes.startsWith(QByteArray("II*\0", 4))
        || bytes.startsWith(QByteArray("MM\0*", 4))) {
        // TIFF: the file is itself the TIFF structure EXIF borrows.
        return tiff_orientation(bytes, 0);
    } else if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        // WebP: RIFF chunks, one of which may be EXIF (with or without the
        // "Exif\0\0" that JPEG puts before it).
        for (qsizetype at = 12; at + 8 <= size;) {
            const qsizetype length = qsizetype(std::uint8_t(bytes[at + 4]))
                | (qsizetype(std::uint8_t(bytes[at + 5])) << 8)
                | (qsizetype(std::uint8_t(bytes[at + 6])) << 16)
                | (qsizetype(std::uint8_t(bytes[at + 7])) << 24);
            if (bytes.mid(at, 4) == "EXIF") {
                const qsizetype body = at + 8;
                const qsizetype start
                    = bytes.mid(body, 6) == QByteArray("Exif\0\0", 6) ? body + 6 : body;
                return tiff_orientation(bytes.left(std::min(size, body + length)), start);
            }
            // RIFF pads odd chunks to an even size: a length of 5 moves on by 8 + 5 + 1 = 14.
            at += 8 + length + (length & 1);
        }
    } else if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        // PNG: chunks up to the image data.
        for (qsizetype at = 8; at + 8 <= size;) {
            const qsizetype length = (qsizetype(std::uint8_t(bytes[at])) << 24)
                | (qsizetype(std::uint8_t(bytes[at + 1])) << 16)
                | (qsizetype(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
            const QByteArray type = bytes.mid(at + 4, 4);
            if (type == "IDAT" || type == "IEND")
                break;
            if (type == "eXIf") {
                // A chunk whose CRC does not match was damaged: its
                // orientation is no better than a guess, so none is taken.
                if (length < 0 || at + 12 + length > size)
                    return 1;
                const auto* data = reinterpret_cast<const Bytef*>(bytes.constData() + at + 4);
                // The CRC covers the chunk's type and data but not its length field, hence the
                // start at + 4 and the 4 + length bytes.
                const std::uint32_t crc = std::uint32_t(crc32(0, data, uInt(4 + length)));
                const qsizetype end = at + 8 + length;
                const std::uint32_t stored = (std::uint32_t(std::uint8_t(bytes[end])) << 24)
                    | (std::uint32_t(std::uint8_t(bytes[end + 1])) << 16)
                    | (std::uint32_t(std::uint8_t(bytes[end + 2])) << 8)
                    | std::uint8_t(bytes[end + 3]);
                if (crc != stored)
                    return 1;
                return tiff_orientation(bytes.left(end), at + 8);
            }
            at += 12 + length;
        }
    }
    return 1;
}

} // namespace dotart
