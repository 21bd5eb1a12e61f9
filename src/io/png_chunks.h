#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/bytes.h"

// The few pieces of a PNG's chunk layout that the APNG reader and writer
// both take apart and put together: big-endian numbers and whole chunks.
namespace dotart {

inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// Appends a chunk: its length, type, data and CRC.
void append_chunk(
    std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data);

} // namespace dotart
