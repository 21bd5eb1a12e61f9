#include "io/jpeg_reader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "io/container_checks.h"

namespace dotart {

namespace {

// Where decode_jpeg is, for judging what running out of data means.
enum class Stage {
    // Reading the header, or (for a picture in several scans) all of its
    // scans at the start: any data missing is missing from the picture.
    start,
    // Decoding the rows of a single-scan picture, reading as it goes.
    rows,
    // Every row decoded: only the end marker can still be missing.
    finish,
};

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to decode_jpeg with the message kept.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf resume;
    char message[JMSG_LENGTH_MAX];
    Stage stage;
    bool data_broke_off;
};

[[noreturn]] void on_error(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->resume, 1);
}

void on_message(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (level >= 0)
        return;
    // Warnings are otherwise silent. When the file ends, libjpeg says so
    // (JWRN_JPEG_EOF) and acts as if the end marker came; when a row then
    // needs bits that are not there, it says that too (JWRN_HIT_MARKER) and
    // makes them up. So the end of the file while decoding rows, or after
    // them, costs nothing by itself: a download that lost only its end
    // marker still has all its pixels.
    switch (info->err->msg_code) {
    case JWRN_HIT_MARKER:
        errors->data_broke_off = true;
        break;
    case JWRN_JPEG_EOF:
        if (errors->stage == Stage::start)
            errors->data_broke_off = true;
        break;
    default:
        break;
    }
}

} // namespace

bool looks_like_jpeg(const QByteArray& bytes)
{
    return bytes.size() >= 3 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xD8
        && std::uint8_t(bytes[2]) == 0xFF;
}

std::optional<Picture> decode_jpeg(const QByteArray& bytes, long long max_pixels,
    const RowsDecoded& rows_decoded, int reduction, std::pair<int, int>* full_size)
{
    // Everything the decoder changes lives on the heap behind a pointer that
    // is set before setjmp and never changes: after a longjmp, automatic
    // variables changed since setjmp would have indeterminate values.
    struct Decoder {
        jpeg_decompress_struct info {};
        ErrorManager errors {};
        std::optional<Picture> picture;
        std::string failure;
    };
    const auto decoder = std::make_unique<Decoder>();
    jpeg_decompress_struct& info = decoder->info;
    ErrorManager& errors = decoder->errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    errors.stage = Stage::start;

    if (setjmp(errors.resume)) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error(std::string("JPEG を読めません (") + errors.message + ")");
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
        static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);

    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    default:
        info.out_color_space = JCS_RGB;
        break;
    }
    if (info.image_width == 0 || info.image_height == 0)
        decoder->failure = "JPEG の大きさが 0 です";
    else if ((long long)info.image_width * info.image_height > max_pixels)
        decoder->failure = too_large_message(info.image_width, info.image_height, max_pixels);
    if (!decoder->failure.empty()) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error(decoder->failure);
    }
    info.dct_method = JDCT_ISLOW;
    if (reduction == 2 || reduction == 4 || reduction == 8) {
        info.scale_num = 1;
        info.scale_denom = unsigned(reduction);
    }
    if (full_size)
        *full_size = { int(info.image_width), int(info.image_height) };
    jpeg_start_decompress(&info);
    decoder->picture.emplace(
        int(info.output_width), int(info.output_height), int(info.output_components));
    Picture& picture = *decoder->picture;
    if (!errors.data_broke_off)
        errors.stage = Stage::rows;
    while (info.output_scanline < info.output_height && !errors.data_broke_off) {
        JSAMPROW rows[16];
        const int want = std::min<int>(16, int(info.output_height - info.output_scanline));
        for (int i = 0; i < want; ++i)
            rows[i] = picture.row(int(info.output_scanline) + i);
        const int first = int(info.output_scanline);
        jpeg_read_scanlines(&info, rows, JDIMENSION(want));
        if (rows_decoded && !errors.data_broke_off)
            rows_decoded(picture, first, int(info.output_scanline));
    }
    if (!errors.data_broke_off) {
        errors.stage = Stage::finish;
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    if (errors.data_broke_off)
        throw std::runtime_error("JPEG のデータが途中で切れています (truncated)");
    return std::move(decoder->picture);
}

} // namespace dotart
