/*
 * Picks a reader by the bytes' signature and hands it the caller's limits and callbacks in one
 * request.
 */
#include "io/decode.h"

#include <string>

#include "core/failure.h"
#include "io/formats.h"

namespace dotart {

DecodedPicture decode_file_bytes(std::span<const std::uint8_t> bytes, int reduction,
    const RowsDecoded& rows_decoded, long long max_pixels, std::vector<std::string>* warnings)
{
    // Tested before the lookup, so an empty file gets its own error kind instead of
    // unsupported_format.
    if (bytes.empty())
        fail(ErrorKind::empty_file);
    const PictureFormat* format = format_of(bytes);
    if (!format) {
        const std::string_view name = unread_format_name(bytes);
        fail(ErrorKind::unsupported_format,
            name.empty() ? "not a format dotart reads" : std::string(name) + ": not read");
    }
    DecodeRequest request;
    request.max_pixels = max_pixels;
    request.reduction = reduction;
    // Only the address is passed on, so the callback must stay alive until decoding returns.
    request.rows_decoded = &rows_decoded;
    request.warnings = warnings;
    return format->decode(bytes, request);
}

} // namespace dotart
