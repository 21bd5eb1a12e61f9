#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>
#include <zlib.h>

// A PNG taken apart into its chunks and put together again with every
// length and CRC made right: how the tests change one thing in a picture
// someone else made, and nothing else.
namespace dotart::testing {

struct PngChunkEdit {
    QByteArray type; // its four letters
    QByteArray data;
};

inline std::uint32_t be32_at(const QByteArray& bytes, qsizetype at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) << 24
        | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16
        | std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
}

inline QByteArray be32_bytes(std::uint32_t value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char(value >> shift);
    return bytes;
}

// The chunks of a whole PNG, up to its end (a chunk cut short is left out).
inline std::vector<PngChunkEdit> png_chunks_of(const QByteArray& png)
{
    std::vector<PngChunkEdit> chunks;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qsizetype(be32_at(png, at));
        if (length > png.size() - at - 12)
            break;
        chunks.push_back({ png.mid(at + 4, 4), png.mid(at + 8, length) });
        at += 12 + length;
    }
    return chunks;
}

// One chunk as it lies in a file: its length, type, data and CRC.
inline QByteArray png_chunk_bytes(const PngChunkEdit& chunk)
{
    const QByteArray typed = chunk.type + chunk.data;
    return be32_bytes(std::uint32_t(chunk.data.size())) + typed
        + be32_bytes(std::uint32_t(
            crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

inline QByteArray png_of_chunks(const std::vector<PngChunkEdit>& chunks)
{
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    for (const PngChunkEdit& chunk : chunks)
        png += png_chunk_bytes(chunk);
    return png;
}

// Where the first chunk of `type` is; chunks.size() when there is none.
inline std::size_t png_chunk_index(const std::vector<PngChunkEdit>& chunks, const char* type)
{
    std::size_t i = 0;
    while (i < chunks.size() && chunks[i].type != type)
        ++i;
    return i;
}

// Where the chunk of `type` starts in `png` (its length field); -1 when
// there is none.
inline qsizetype png_chunk_at(const QByteArray& png, const char* type)
{
    for (qsizetype at = 8; at + 12 <= png.size(); at += 12 + qsizetype(be32_at(png, at))) {
        if (png.mid(at + 4, 4) == type)
            return at;
    }
    return -1;
}

// `png` with the data of its `nth` chunk of `type` changed by `change`,
// under a right CRC: only what the chunk says is wrong.
inline std::vector<std::uint8_t> with_chunk_changed(std::vector<std::uint8_t> png, const char* type,
    int nth, const std::function<void(std::uint8_t* data)>& change)
{
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16
            | std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, type, 4) == 0 && nth-- == 0) {
            change(png.data() + at + 8);
            const auto crc = std::uint32_t(crc32(0, png.data() + at + 4, uInt(length + 4)));
            for (int i = 0; i < 4; ++i)
                png[at + 8 + length + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
            return png;
        }
        at += length + 12;
    }
    ADD_FAILURE() << "no chunk " << type;
    return png;
}

} // namespace dotart::testing
