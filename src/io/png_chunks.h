#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The few pieces of a PNG's chunk layout that the APNG reader and writer
// both take apart and put together: big-endian numbers and whole chunks.
namespace dotart {

inline std::uint32_t read_be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
        | p[3];
}

inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// Appends a chunk: its length, type, data and CRC.
void append_chunk(
    std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data);

} // namespace dotart
