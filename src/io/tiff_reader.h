#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <dotart/picture.h>

namespace dotart {

// True when `bytes` start like a TIFF file ("II*\0" or "MM\0*").
bool looks_like_tiff(std::span<const std::uint8_t> bytes);

// The width and height of a TIFF file's first page; nothing when its header
// cannot be read.
std::optional<std::pair<int, int>> tiff_size(std::span<const std::uint8_t> bytes);

// The first page of a TIFF file, decoded with libtiff's RGBA interface:
// strips and tiles, 1 to 16 bits, grey, palette, RGB, CMYK and YCbCr, with
// or without alpha. Grey pages give one channel, pages with an alpha
// channel RGBA (colour divided back out of associated alpha), others RGB;
// pixels come as stored, the Orientation tag not applied (an Orientation
// outside 1 to 8 is ignored). Whatever libtiff reports as an error, or a
// codec warns of rows it made up, fails the picture with its words (a
// message repeated, numbers aside, told once with its count; about 160
// characters at most): a strip or tile that ends early, or holds fewer rows
// than the page's length asks, as truncated, anything else as corrupt; so
// does a page without a PhotometricInterpretation, or with a tag of its
// pixels' layout given twice. `max_pixels` and what the file's bytes could describe
// are checked before any pixel memory is taken. Throws Failure.
Picture decode_tiff(std::span<const std::uint8_t> bytes, long long max_pixels);

} // namespace dotart
