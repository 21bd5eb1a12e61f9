#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "io/bytes.h"
#include "io/file_access.h"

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

// Writes a chunk through `write`: its length, its four-letter type, its
// data and the CRC of type and data. The data are `parts` one after another
// (an fdAT's sequence number, then the image data it carries), each handed
// on as it lies rather than copied together. Every PNG chunk we make goes
// through here.
void write_chunk(
    const WriteBytes& write, std::string_view type, std::initializer_list<Bytes> parts);

// The same chunk appended to `out`.
void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, Bytes data);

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
