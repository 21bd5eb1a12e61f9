#pragma once

#include <cstdint>
#include <span>

#include <dotart/picture.h>

namespace dotart {

// Decodes a picture file's bytes with the reader its content calls for:
// libjpeg-turbo (at 1/`reduction` of each side for a `reduction` of 2, 4
// or 8), giflib, or Qt's readers after the container checks. A header that
// claims more than `max_pixels` fails before any pixel memory is taken.
// Throws Failure.
DecodedPicture decode_file_bytes(std::span<const std::uint8_t> bytes, int reduction,
    const RowsDecoded& rows_decoded, long long max_pixels);

} // namespace dotart
