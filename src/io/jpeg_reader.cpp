#include "io/jpeg_reader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "core/failure.h"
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
    bool file_ended; // the data ran out (JWRN_JPEG_EOF), wherever that was
    bool data_broke_off; // rows needed data the file no longer had
    // The first warning that means made-up pixels, in libjpeg's words.
    char corruption[JMSG_LENGTH_MAX];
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
    // Every warning of libjpeg's means it went on with data it had to make
    // up (grey or smeared blocks), as `djpeg -strict` takes them, but for
    // two that leave the pixels alone. When the file ends, libjpeg says so
    // (JWRN_JPEG_EOF) and acts as if the end marker came; when a row then
    // needs bits that are not there, it says that too (JWRN_HIT_MARKER).
    // So the end of the file while decoding rows, or after them, costs
    // nothing by itself: a download that lost only its end marker still
    // has all its pixels. A marker hit in a file that has not ended is
    // damage inside it.
    switch (info->err->msg_code) {
    case JWRN_JFIF_MAJOR: // a newer JFIF revision than libjpeg knows
    case JWRN_BOGUS_ICC: // a colour profile, which we do not apply
        return;
    case JWRN_JPEG_EOF:
        errors->file_ended = true;
        if (errors->stage == Stage::start)
            errors->data_broke_off = true;
        return;
    case JWRN_HIT_MARKER:
        if (errors->file_ended) {
            errors->data_broke_off = true;
            return;
        }
        break;
    default:
        break;
    }
    if (errors->corruption[0] == '\0')
        (*info->err->format_message)(info, errors->corruption);
}

// The file's bytes, handed to libjpeg a few hundred at a time. With more
// than 512 bytes a block of the MCU at hand, libjpeg-turbo takes a fast
// Huffman decoder that turns a code it cannot decode into a zero without a
// word; with less, it takes the careful one, which warns
// (JWRN_HUFF_BAD_CODE). Small portions keep every bad code in sight, at a
// small cost in speed.
struct ChunkedSource {
    jpeg_source_mgr base;
    const JOCTET* data;
    std::size_t size;
    std::size_t next;

    static constexpr std::size_t kPortion = 256;
    static constexpr JOCTET kEndOfImage[2] = { 0xFF, JPEG_EOI };

    static void init(j_decompress_ptr) { }
    static boolean fill(j_decompress_ptr info)
    {
        auto* source = reinterpret_cast<ChunkedSource*>(info->src);
        if (source->next >= source->size) {
            // As libjpeg's own sources do: say so, and end the image.
            WARNMS(info, JWRN_JPEG_EOF);
            source->base.next_input_byte = kEndOfImage;
            source->base.bytes_in_buffer = 2;
            return TRUE;
        }
        const std::size_t portion = std::min(kPortion, source->size - source->next);
        source->base.next_input_byte = source->data + source->next;
        source->base.bytes_in_buffer = portion;
        source->next += portion;
        return TRUE;
    }
    static void skip(j_decompress_ptr info, long count)
    {
        auto* source = reinterpret_cast<ChunkedSource*>(info->src);
        while (count > long(source->base.bytes_in_buffer)) {
            count -= long(source->base.bytes_in_buffer);
            fill(info);
        }
        source->base.next_input_byte += count;
        source->base.bytes_in_buffer -= std::size_t(count);
    }
    static void term(j_decompress_ptr) { }

    ChunkedSource(const QByteArray& bytes)
        : data(reinterpret_cast<const JOCTET*>(bytes.constData()))
        , size(std::size_t(bytes.size()))
        , next(0)
    {
        base.next_input_byte = nullptr;
        base.bytes_in_buffer = 0;
        base.init_source = init;
        base.fill_input_buffer = fill;
        base.skip_input_data = skip;
        base.resync_to_restart = jpeg_resync_to_restart;
        base.term_source = term;
    }
};

// CMYK as Adobe's programs store it in JPEG, each level inverted (255 is
// no ink): a channel's level times the black level, out of 255.
void cmyk_to_rgb(const JSAMPLE* cmyk, Picture& rgb, int first, int end)
{
    for (int y = first; y < end; ++y) {
        std::uint8_t* out = rgb.row(y);
        for (int x = 0; x < rgb.width(); ++x, cmyk += 4, out += 3) {
            const int k = cmyk[3];
            out[0] = std::uint8_t(cmyk[0] * k / 255);
            out[1] = std::uint8_t(cmyk[1] * k / 255);
            out[2] = std::uint8_t(cmyk[2] * k / 255);
        }
    }
}

} // namespace

bool looks_like_jpeg(const QByteArray& bytes)
{
    return bytes.size() >= 3 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xD8
        && std::uint8_t(bytes[2]) == 0xFF;
}

Picture decode_jpeg(const QByteArray& bytes, long long max_pixels, const RowsDecoded& rows_decoded,
    int reduction, std::pair<int, int>* full_size)
{
    // Everything the decoder changes lives on the heap behind a pointer that
    // is set before setjmp and never changes: after a longjmp, automatic
    // variables changed since setjmp would have indeterminate values.
    struct Decoder {
        explicit Decoder(const QByteArray& bytes)
            : source(bytes)
        {
        }
        jpeg_decompress_struct info {};
        ErrorManager errors {};
        ChunkedSource source;
        std::optional<Picture> picture;
    };
    const auto decoder = std::make_unique<Decoder>(bytes);
    jpeg_decompress_struct& info = decoder->info;
    ErrorManager& errors = decoder->errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    errors.stage = Stage::start;

    if (setjmp(errors.resume)) {
        jpeg_destroy_decompress(&info);
        fail(ErrorKind::corrupt, std::string("JPEG: ") + errors.message);
    }
    jpeg_create_decompress(&info);
    info.src = &decoder->source.base;
    jpeg_read_header(&info, TRUE);

    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        break;
    default:
        info.out_color_space = JCS_RGB;
        break;
    }
    if (info.image_width == 0 || info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        fail(ErrorKind::corrupt, "JPEG: the picture has no pixels");
    }
    if (const std::string fault = claimed_size_fault("JPEG", info.image_width, info.image_height,
            bytes.size(), max_pixels, kJpegPixelsPerByte);
        !fault.empty()) {
        jpeg_destroy_decompress(&info);
        fail(ErrorKind::too_large, fault);
    }
    info.dct_method = JDCT_ISLOW;
    if (reduction == 2 || reduction == 4 || reduction == 8) {
        info.scale_num = 1;
        info.scale_denom = unsigned(reduction);
    }
    if (full_size)
        *full_size = { int(info.image_width), int(info.image_height) };
    jpeg_start_decompress(&info);
    // CMYK comes out four bytes a pixel and is turned into RGB row by row.
    const bool cmyk = info.out_color_space == JCS_CMYK;
    decoder->picture.emplace(
        int(info.output_width), int(info.output_height), cmyk ? 3 : int(info.output_components));
    Picture& picture = *decoder->picture;
    std::vector<JSAMPLE> cmyk_rows(cmyk ? std::size_t(info.output_width) * 4 * 16 : 0);
    if (!errors.data_broke_off)
        errors.stage = Stage::rows;
    const auto failed = [&errors] { return errors.data_broke_off || errors.corruption[0] != '\0'; };
    while (info.output_scanline < info.output_height && !failed()) {
        JSAMPROW rows[16];
        const int want = std::min<int>(16, int(info.output_height - info.output_scanline));
        for (int i = 0; i < want; ++i)
            rows[i] = cmyk ? cmyk_rows.data() + std::size_t(i) * info.output_width * 4
                           : picture.row(int(info.output_scanline) + i);
        const int first = int(info.output_scanline);
        jpeg_read_scanlines(&info, rows, JDIMENSION(want));
        if (cmyk)
            cmyk_to_rgb(cmyk_rows.data(), picture, first, int(info.output_scanline));
        if (rows_decoded && !failed())
            rows_decoded(picture, first, int(info.output_scanline));
    }
    if (!failed()) {
        errors.stage = Stage::finish;
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    if (errors.data_broke_off)
        fail(ErrorKind::truncated, "JPEG: the data breaks off");
    if (errors.corruption[0] != '\0')
        fail(ErrorKind::corrupt, std::string("JPEG: ") + errors.corruption);
    return std::move(*decoder->picture);
}

} // namespace dotart
