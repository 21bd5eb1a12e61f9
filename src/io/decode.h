#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <dotart/picture.h>

namespace dotart {

// Decodes a picture file's bytes with the reader of the format whose
// signature they start with (io/formats.h), JPEG at 1/`reduction` of each
// side for a `reduction` of 2, 4 or 8. A header that claims more than
// `max_pixels` fails before any pixel memory is taken; bytes of no format
// read fail as unsupported_format. What the decoder met and passed over,
// leaving every pixel as the file means it, is added to `warnings` when
// given (DecodeRequest::warnings). Throws Failure.
DecodedPicture decode_file_bytes(std::span<const std::uint8_t> bytes, int reduction,
    const RowsDecoded& rows_decoded, long long max_pixels,
    std::vector<std::string>* warnings = nullptr);

} // namespace dotart
