#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <dotart/picture.h>

#include "core/row_stream.h"
#include "io/bytes.h"

namespace dotart {

// True when `bytes` start like a JPEG file (its start-of-image marker).
bool looks_like_jpeg(Bytes bytes);

// The EXIF orientation (1 to 8) of a JPEG's APP1 segment; 1 when none.
int jpeg_orientation(Bytes bytes);

// Decodes a JPEG straight into an RGB (or, for grey JPEGs, one-channel)
// picture with libjpeg-turbo; CMYK and YCCK JPEGs come out as RGB too
// (Adobe's inverted CMYK, as Qt reads it). Throws a Failure with
// libjpeg's text for a damaged file, and for a file that ends early or
// whose data breaks off: those would otherwise come out with invented
// pixels. `max_pixels` is checked from the header before any pixel memory
// is taken. `rows_decoded` hears of the rows as they come. A `reduction`
// of 2, 4 or 8 decodes at that fraction of each side (rounded up) with
// libjpeg's scaled inverse DCT; `full_size`, when given, receives the
// picture's width and height at full scale.
Picture decode_jpeg(Bytes bytes, long long max_pixels, const RowsDecoded& rows_decoded = {},
    int reduction = 1, std::pair<int, int>* full_size = nullptr);

// The same picture's rows, decoded as they are asked for: 16 rows are held
// at a time, never the whole picture (a JPEG in several scans keeps its
// coefficients, which libjpeg needs to the last row). `read_past`, when
// given, hears now and then how far into the bytes the decoder is for good.
std::unique_ptr<DecodingRows> decode_jpeg_rows(Bytes bytes, long long max_pixels, int reduction = 1,
    std::function<void(std::size_t)> read_past = {});

} // namespace dotart
