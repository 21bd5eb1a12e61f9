#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <dotart/picture.h>

namespace dotart {

// True when `bytes` start like a HEIF file (HEIC, AVIF and their kin).
bool looks_like_heif(std::span<const std::uint8_t> bytes);

// The width and height of a HEIF file's primary image, turned as it will be
// shown; nothing when they cannot be read.
std::optional<std::pair<int, int>> heif_size(std::span<const std::uint8_t> bytes);

// The primary image of a HEIF file (HEIC through libde265, AVIF through
// dav1d or aom, as Debian's libheif ships them), with the rotation and
// mirroring the file asks for applied, as HEIF requires: RGBA when it has
// an alpha plane, else RGB. A file that ends early fails as truncated, one
// libheif cannot take as corrupt or unsupported, with libheif's words;
// `max_pixels` and what the file's bytes could describe are checked before
// the image is decoded. Throws Failure.
Picture decode_heif(std::span<const std::uint8_t> bytes, long long max_pixels);

} // namespace dotart
