#pragma once

#include <string>

namespace dotart {

// What is wrong with the size a `format` header claims, or nothing: more
// than `max_pixels`, or more pixels than a file of `file_bytes` bytes could
// describe at `most_pixels_per_byte`, a bound generous for the format (a
// header that promises far more than its data can hold would have the
// reader take the memory, then make the picture up). Asked before any
// pixel memory is taken.
std::string claimed_size_fault(const char* format, long long width, long long height,
    long long file_bytes, long long max_pixels, long long most_pixels_per_byte);

// How many pixels a byte of each format's file can stand for, at most,
// with room to spare. A JPEG spends at least one bit on the DC value of
// every 8 x 8 block (512 pixels a byte); deflate expands a byte at most
// 1032-fold and a PNG pixel takes at least one bit (8256); a BMP run-length
// jump skips at most 255 x 255 pixels in four bytes (16256); an LZW code of
// a GIF is at least 3 bits and stands for at most 4096 pixels (2731).
inline constexpr long long kJpegPixelsPerByte = 4096;
inline constexpr long long kPngPixelsPerByte = 16384;
inline constexpr long long kBmpPixelsPerByte = 16384;
inline constexpr long long kGifPixelsPerByte = 4096;
// WebP lossless and TIFF with deflate squeeze a flat picture as hard as PNG.
inline constexpr long long kWebpPixelsPerByte = 16384;
inline constexpr long long kTiffPixelsPerByte = 16384;
// HEVC and AV1 code a flat picture in a few bytes a block of 64 x 64.
inline constexpr long long kHeifPixelsPerByte = 16384;

// The detail of a too_large error for a picture whose header claims more
// than `max_pixels`.
std::string too_large_detail(long long width, long long height, long long max_pixels);

} // namespace dotart
