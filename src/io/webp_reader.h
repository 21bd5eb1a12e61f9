#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <dotart/picture.h>

namespace dotart {

// True when `bytes` start like a WebP file (a RIFF of form WEBP).
bool looks_like_webp(std::span<const std::uint8_t> bytes);

// The width and height a WebP file's header claims; nothing when it
// cannot be read.
std::optional<std::pair<int, int>> webp_size(std::span<const std::uint8_t> bytes);

// The picture of a WebP file, decoded with libwebp: RGBA when it has alpha,
// else RGB; an animation gives its first frame on its canvas. A file that
// ends early fails as truncated, one libwebp cannot take as corrupt, each
// with libwebp's status; `max_pixels` and what the file's bytes could
// describe are checked before any pixel memory is taken. Throws Failure.
Picture decode_webp(std::span<const std::uint8_t> bytes, long long max_pixels);

} // namespace dotart
