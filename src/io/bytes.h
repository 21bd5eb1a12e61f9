#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

// A picture file's bytes as every reader takes them, and the few ways of
// reading numbers out of them that the formats share.
namespace dotart {

using Bytes = std::span<const std::uint8_t>;

// True when `bytes` begin with exactly `signature` (NUL bytes included).
inline bool starts_with(Bytes bytes, std::string_view signature)
{
    return bytes.size() >= signature.size()
        && std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

// True when the `what.size()` bytes at `at` are `what`; false past the end.
inline bool holds_at(Bytes bytes, std::size_t at, std::string_view what)
{
    return at <= bytes.size() && starts_with(bytes.subspan(at), what);
}

inline std::uint32_t read_be16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 8 | p[1];
}

inline std::uint32_t read_be32(const std::uint8_t* p)
{
    return read_be16(p) << 16 | read_be16(p + 2);
}

inline std::uint32_t read_le16(const std::uint8_t* p)
{
    return std::uint32_t(p[1]) << 8 | p[0];
}

inline std::uint32_t read_le32(const std::uint8_t* p)
{
    return read_le16(p + 2) << 16 | read_le16(p);
}

} // namespace dotart
