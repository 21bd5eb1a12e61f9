#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "io/bytes.h"

// The few pieces of a PNG's layout that its reader, its writers and the
// APNG reader all take apart and put together: the signature, big-endian
// numbers and whole chunks.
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

} // namespace dotart
