#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "io/bytes.h"

// A PNG's layout, which its reader, its writers, the APNG reader and the
// check of finished outputs all take apart and put together: the
// signature, big-endian numbers and whole chunks.
namespace dotart {

// Every PNG file's first eight bytes.
inline constexpr std::string_view kPngSignature { "\x89PNG\r\n\x1A\n", 8 };

inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// Appends a chunk: its length, type, data and CRC.
void append_chunk(
    std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data);

// One chunk of a PNG, as it lies in the file.
struct PngChunk {
    std::string_view type; // its four letters
    Bytes data;
    Bytes whole; // its length, type, data and CRC
    bool crc_matches() const;
};

// Where a walk over the chunks ended.
enum class ChunkWalk {
    stopped, // the visitor said so
    ended, // at IEND, which was visited
    cut, // the file ended before IEND, or inside a chunk
};

// Visits the chunks after the signature, in file order, up to and
// including IEND, until `visit` returns false. CRCs are the visitor's to
// check.
ChunkWalk walk_chunks(Bytes png, const std::function<bool(const PngChunk&)>& visit);

} // namespace dotart
