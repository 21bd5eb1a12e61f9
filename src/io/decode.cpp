#include "io/decode.h"

#include <QByteArray>

#include "core/failure.h"
#include "io/container_checks.h"
#include "io/gif_reader.h"
#include "io/heif_reader.h"
#include "io/jpeg_reader.h"
#include "io/qt_reader.h"
#include "io/tiff_reader.h"
#include "io/webp_reader.h"

namespace dotart {

DecodedPicture decode_file_bytes(std::span<const std::uint8_t> span, int reduction,
    const RowsDecoded& rows_decoded, long long max_pixels)
{
    if (span.empty())
        fail(ErrorKind::empty_file);
    const QByteArray bytes = QByteArray::fromRawData(
        reinterpret_cast<const char*>(span.data()), qsizetype(span.size()));

    // JPEG, the common case for photographs, is decoded straight to RGB,
    // row band by row band.
    if (looks_like_jpeg(bytes)) {
        std::pair<int, int> full_size;
        Picture picture = decode_jpeg(bytes, max_pixels, rows_decoded, reduction, &full_size);
        return { std::move(picture), full_size.first, full_size.second };
    }
    // GIF through giflib, which says where a damaged file goes wrong; WebP
    // and TIFF through their own libraries, as strictly.
    Picture picture;
    if (looks_like_gif(bytes)) {
        picture = decode_gif(bytes, max_pixels);
    } else if (looks_like_webp(span)) {
        picture = decode_webp(span, max_pixels);
    } else if (looks_like_tiff(span)) {
        picture = decode_tiff(span, max_pixels);
    } else if (looks_like_heif(span)) {
        picture = decode_heif(span, max_pixels);
    } else {
        check_container(bytes, max_pixels);
        picture = decode_with_qt(bytes, max_pixels);
    }
    if (rows_decoded)
        rows_decoded(picture, 0, picture.height());
    const int width = picture.width(), height = picture.height();
    return { std::move(picture), width, height };
}

} // namespace dotart
