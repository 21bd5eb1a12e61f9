#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dotart/picture.h>

#include "io/bytes.h"

namespace dotart {

// True when `bytes` start with the PNG signature.
bool looks_like_png(Bytes bytes);

// The width and height a PNG's IHDR claims; nothing when there is none.
std::optional<std::pair<int, int>> png_size(Bytes bytes);

// The EXIF orientation (1 to 8) of a PNG's eXIf chunk before its pixels;
// 1 when there is none, or when the chunk's CRC does not match.
int png_orientation(Bytes bytes);

// The picture of a PNG (an APNG's default image), decoded with libpng:
// one channel for grey pictures and palettes of opaque greys, RGBA when the
// picture carries transparency (an alpha channel, tRNS, a palette entry
// not opaque), RGB otherwise; 16-bit samples rounded to 8. Gamma and colour
// profiles are not applied. A file that ends early fails as truncated;
// every libpng error fails as corrupt with libpng's words (a number past
// 2^31 - 1 led by the field it is in), and so does every warning but those
// that leave each pixel as the file means it: about an ancillary chunk
// other than tRNS (whose loss would leave clear pixels opaque), a
// PLTE in a picture without a palette, image data past the last row, data
// in IEND. Those are added to `warnings`, each once, as "PNG: CHUNK: words".
// `max_pixels` and what the file's bytes could describe are checked
// before any pixel memory is taken. Throws Failure.
Picture decode_png(Bytes bytes, long long max_pixels, std::vector<std::string>& warnings);

// The same, what was passed over left untold.
Picture decode_png(Bytes bytes, long long max_pixels);

} // namespace dotart
