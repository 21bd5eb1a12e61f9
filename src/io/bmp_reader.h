#pragma once

#include <optional>
#include <utility>

#include <dotart/picture.h>

#include "io/bytes.h"

namespace dotart {

// True when `bytes` start like a BMP file ("BM").
bool looks_like_bmp(Bytes bytes);

// The width and height a BMP's header claims (the height as a count of
// rows, whichever way they run); nothing when the header cannot be read.
std::optional<std::pair<int, int>> bmp_size(Bytes bytes);

// The picture of a BMP file: the OS/2 and Windows headers up to version 5;
// 1, 4 and 8 bits through a colour table (run-length coded at 4 and 8), 16
// and 32 bits through bit fields (with an alpha field where the header
// gives one), 16, 24 and 32 bits as stored. A colour table of greys gives
// one channel, bit fields with alpha RGBA, everything else RGB; a field of
// fewer than 8 bits is widened by repeating its bits. Strict where a lenient
// reader would invent pixels: a file that ends before its rows or runs do
// fails as truncated; runs that leave rows out or run past a row, and
// colour numbers past the table, as corrupt. `max_pixels` and what the
// file's bytes could describe are checked before any pixel memory is
// taken. Throws Failure.
Picture decode_bmp(Bytes bytes, long long max_pixels);

} // namespace dotart
