#include "io/jpeg_reader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "core/failure.h"
#include "core/new_picture.h"
#include "io/exif.h"
#include "io/picture_format.h"
#include "io/size_checks.h"

namespace dotart {

// How many pixels a byte of a JPEG can stand for, at most, with room to
// spare (claimed_size_fault): it spends at least one bit on the DC value of
// every 8 x 8 block, 512 pixels a byte.
constexpr long long kJpegPixelsPerByte = 4096;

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
    std::function<void(std::size_t)> read_past; // may be empty
    std::size_t told = 0;

    static constexpr std::size_t kPortion = 256;
    static constexpr std::size_t kTellEvery = std::size_t(1) << 20;
    static constexpr JOCTET kEndOfImage[2] = { 0xFF, JPEG_EOI };

    static void init(j_decompress_ptr) { }
    static boolean fill(j_decompress_ptr info)
    {
        auto* source = reinterpret_cast<ChunkedSource*>(info->src);
        // libjpeg never goes back past the portion it was handed last.
        if (source->read_past && source->next >= source->told + kTellEvery) {
            source->told = source->next - kPortion;
            source->read_past(source->told);
        }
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

    ChunkedSource(Bytes bytes, std::function<void(std::size_t)> read_past)
        : data(bytes.data())
        , size(bytes.size())
        , next(0)
        , read_past(std::move(read_past))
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
void cmyk_to_rgb(const JSAMPLE* cmyk, std::uint8_t* rgb, std::size_t stride, int width, int rows)
{
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* out = rgb + stride * std::size_t(y);
        for (int x = 0; x < width; ++x, cmyk += 4, out += 3) {
            const int k = cmyk[3];
            out[0] = std::uint8_t(cmyk[0] * k / 255);
            out[1] = std::uint8_t(cmyk[1] * k / 255);
            out[2] = std::uint8_t(cmyk[2] * k / 255);
        }
    }
}

} // namespace

bool looks_like_jpeg(Bytes bytes)
{
    // The start-of-image marker; what follows it is the decoder's to judge.
    return starts_with(bytes, "\xFF\xD8");
}

int jpeg_orientation(Bytes bytes)
{
    // The marker segments up to the start of the scan.
    for (std::size_t at = 2; at + 4 <= bytes.size() && bytes[at] == 0xFF;) {
        const int marker = bytes[at + 1];
        if (marker == 0xDA || marker == 0xD9)
            break;
        const std::size_t length = read_be16(bytes.data() + at + 2);
        if (marker == 0xE1 && length >= 8 && holds_at(bytes, at + 4, { "Exif\0\0", 6 })) {
            const std::size_t end = std::min(bytes.size(), at + 2 + length);
            return exif_orientation_of_tiff(bytes.subspan(at + 10, end - (at + 10)));
        }
        at += 2 + length;
    }
    return 1;
}

namespace {

// The frame header (SOFn) of a JPEG: its marker and its body, found by
// walking the marker segments from the start of the file and skipping the
// others by their lengths; nothing when that walk breaks.
struct FrameHeader {
    int marker = 0;
    Bytes body;
};

std::optional<FrameHeader> frame_header(Bytes file)
{
    for (std::size_t at = 2;;) {
        if (at + 4 > file.size() || file[at] != 0xFF)
            return std::nullopt;
        const int marker = file[at + 1];
        const std::size_t length = read_be16(file.data() + at + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (frame) {
            if (length < 8 || at + 2 + length > file.size())
                return std::nullopt;
            return FrameHeader { marker, file.subspan(at + 4, length - 2) };
        }
        if (length < 2)
            return std::nullopt;
        at += 2 + length;
    }
}

std::optional<std::pair<int, int>> jpeg_size(Bytes bytes)
{
    const std::optional<FrameHeader> frame = frame_header(bytes);
    if (!frame)
        return std::nullopt;
    const int height = int(read_be16(frame->body.data() + 1));
    const int width = int(read_be16(frame->body.data() + 3));
    if (width == 0 || height == 0)
        return std::nullopt;
    return std::pair { width, height };
}

// The bytes a progressive JPEG's decoder keeps besides the picture: every
// component's DCT coefficients for the whole frame (64 two-byte values a
// block of 8 x 8), since each scan refines all of them. Nothing for a
// baseline JPEG, which is decoded as its rows arrive, or when no frame
// header is found.
std::uint64_t progressive_jpeg_coefficients(Bytes file)
{
    const std::optional<FrameHeader> frame = frame_header(file);
    // SOF2, SOF6, SOF10 and SOF14 are the progressive frames.
    if (!frame
        || (frame->marker != 0xC2 && frame->marker != 0xC6 && frame->marker != 0xCA
            && frame->marker != 0xCE))
        return 0;
    const auto byte = [&](std::size_t i) { return int(frame->body[i]); };
    const std::uint64_t height = read_be16(frame->body.data() + 1);
    const std::uint64_t width = read_be16(frame->body.data() + 3);
    const int components = byte(5);
    if (frame->body.size() < std::size_t(6 + 3 * components))
        return 0;
    int h_max = 1, v_max = 1;
    for (int c = 0; c < components; ++c) {
        h_max = std::max(h_max, byte(7 + 3 * c) >> 4);
        v_max = std::max(v_max, byte(7 + 3 * c) & 15);
    }
    std::uint64_t bytes = 0;
    for (int c = 0; c < components; ++c) {
        const std::uint64_t h = std::uint64_t(std::max(1, byte(7 + 3 * c) >> 4));
        const std::uint64_t v = std::uint64_t(std::max(1, byte(7 + 3 * c) & 15));
        const std::uint64_t columns = (width * h + h_max - 1) / h_max;
        const std::uint64_t rows = (height * v + v_max - 1) / v_max;
        bytes += (columns + 7) / 8 * ((rows + 7) / 8) * 64 * 2;
    }
    return bytes;
}

} // namespace

namespace {

// Everything the decoder changes lives on the heap behind a pointer that is
// set before setjmp and never changes: after a longjmp, automatic variables
// changed since setjmp would have indeterminate values. Its end frees
// libjpeg's memory, whichever way the decoding ends.
struct Decoder {
    Decoder(Bytes bytes, std::function<void(std::size_t)> read_past)
        : source(bytes, std::move(read_past))
    {
    }
    ~Decoder() { jpeg_destroy_decompress(&info); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool cmyk() const { return info.out_color_space == JCS_CMYK; }
    // Bytes a decoded row: CMYK is turned into RGB.
    int channels() const { return cmyk() ? 3 : int(info.output_components); }

    jpeg_decompress_struct info {};
    ErrorManager errors {};
    ChunkedSource source;
    std::vector<JSAMPLE> cmyk_rows; // CMYK comes out four bytes a pixel
};

// Runs libjpeg's calls in `work`; a fatal error of libjpeg's comes back
// here (longjmp) and fails the picture with libjpeg's words.
template <class Work> void guarded(Decoder& decoder, const Work& work)
{
    if (setjmp(decoder.errors.resume))
        fail(ErrorKind::corrupt, std::string("JPEG: ") + decoder.errors.message);
    work();
}

// Fails at the first damage libjpeg has reported: a file whose data breaks
// off, or one it went on with by making data up.
void fail_if_damaged(const Decoder& decoder)
{
    if (decoder.errors.data_broke_off)
        fail(ErrorKind::truncated, "JPEG: the data breaks off");
    if (decoder.errors.corruption[0] != '\0')
        fail(ErrorKind::corrupt, std::string("JPEG: ") + decoder.errors.corruption);
}

// What to decode into, after the header: grey stays grey, CMYK and YCCK
// come out as CMYK to be turned into RGB, the rest as RGB; the size checked
// before any pixel memory is taken; the scale.
void prepare(Decoder& decoder, std::size_t file_bytes, long long max_pixels, int reduction)
{
    jpeg_decompress_struct& info = decoder.info;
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
    if (info.image_width == 0 || info.image_height == 0)
        fail(ErrorKind::corrupt, "JPEG: the picture has no pixels");
    if (const std::string fault = claimed_size_fault("JPEG", info.image_width, info.image_height,
            (long long)file_bytes, max_pixels, kJpegPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);
    info.dct_method = JDCT_ISLOW;
    if (reduction == 2 || reduction == 4 || reduction == 8) {
        info.scale_num = 1;
        info.scale_denom = unsigned(reduction);
    }
}

// A decoder past its header, ready for the first row (a picture in several
// scans has read all of them by then).
std::unique_ptr<Decoder> start_decoder(Bytes bytes, long long max_pixels, int reduction,
    std::function<void(std::size_t)> read_past = {})
{
    auto decoder = std::make_unique<Decoder>(bytes, std::move(read_past));
    jpeg_decompress_struct& info = decoder->info;
    ErrorManager& errors = decoder->errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    errors.stage = Stage::start;
    guarded(*decoder, [&] {
        jpeg_create_decompress(&info);
        info.src = &decoder->source.base;
        jpeg_read_header(&info, TRUE);
    });
    prepare(*decoder, bytes.size(), max_pixels, reduction);
    guarded(*decoder, [&] { jpeg_start_decompress(&info); });
    fail_if_damaged(*decoder);
    errors.stage = Stage::rows;
    decoder->cmyk_rows.resize(decoder->cmyk() ? std::size_t(info.output_width) * 4 * 16 : 0);
    return decoder;
}

// Decodes the next rows, up to 16, into `out` (each row `stride` bytes
// after the one before); returns how many came. Fails at damage.
int decode_band(Decoder& decoder, std::uint8_t* out, std::size_t stride)
{
    jpeg_decompress_struct& info = decoder.info;
    const bool cmyk = decoder.cmyk();
    JSAMPROW rows[16];
    const int want = std::min<int>(16, int(info.output_height - info.output_scanline));
    for (int i = 0; i < want; ++i)
        rows[i] = cmyk ? decoder.cmyk_rows.data() + std::size_t(i) * info.output_width * 4
                       : out + std::size_t(i) * stride;
    const int first = int(info.output_scanline);
    guarded(decoder, [&] { jpeg_read_scanlines(&info, rows, JDIMENSION(want)); });
    fail_if_damaged(decoder);
    const int count = int(info.output_scanline) - first;
    if (count <= 0)
        fail(ErrorKind::corrupt, "JPEG: the decoder gave no rows");
    if (cmyk)
        cmyk_to_rgb(decoder.cmyk_rows.data(), out, stride, int(info.output_width), count);
    return count;
}

// Reads what follows the last row: only the end marker can be missing.
void finish_decoder(Decoder& decoder)
{
    decoder.errors.stage = Stage::finish;
    guarded(decoder, [&] { jpeg_finish_decompress(&decoder.info); });
    fail_if_damaged(decoder);
}

// A JPEG's rows, decoded 16 at a time as they are asked for.
class JpegRows final : public DecodingRows {
public:
    JpegRows(std::unique_ptr<Decoder> decoder, int full_width, int full_height)
        : DecodingRows(int(decoder->info.output_width), int(decoder->info.output_height),
            decoder->channels(), full_width, full_height)
        , decoder_(std::move(decoder))
        , band_(stride() * 16)
    {
    }

    const std::uint8_t* row(int y) override
    {
        while (y >= band_end_)
            next_band();
        return band_.data() + stride() * std::size_t(y - band_first_);
    }

    void finish() override
    {
        while (band_end_ < height())
            next_band();
        finish_decoder(*decoder_);
    }

private:
    void next_band()
    {
        band_first_ = band_end_;
        band_end_ += decode_band(*decoder_, band_.data(), stride());
    }

    std::unique_ptr<Decoder> decoder_;
    std::vector<std::uint8_t> band_;
    int band_first_ = 0, band_end_ = 0;
};

} // namespace

Picture decode_jpeg(Bytes bytes, long long max_pixels, const RowsDecoded& rows_decoded,
    int reduction, std::pair<int, int>* full_size)
{
    const std::unique_ptr<Decoder> decoder = start_decoder(bytes, max_pixels, reduction);
    const jpeg_decompress_struct& info = decoder->info;
    if (full_size)
        *full_size = { int(info.image_width), int(info.image_height) };
    Picture picture
        = new_picture(int(info.output_width), int(info.output_height), decoder->channels());
    // Each band is told of while it is still in the cache.
    for (int first = 0; first < picture.height();) {
        const int end = first + decode_band(*decoder, picture.row(first), picture.stride());
        if (rows_decoded)
            rows_decoded(picture, first, end);
        first = end;
    }
    finish_decoder(*decoder);
    return picture;
}

std::unique_ptr<DecodingRows> decode_jpeg_rows(
    Bytes bytes, long long max_pixels, int reduction, std::function<void(std::size_t)> read_past)
{
    std::unique_ptr<Decoder> decoder
        = start_decoder(bytes, max_pixels, reduction, std::move(read_past));
    const int full_width = int(decoder->info.image_width);
    const int full_height = int(decoder->info.image_height);
    return std::make_unique<JpegRows>(std::move(decoder), full_width, full_height);
}

// A JPEG is decoded straight into three bytes a pixel (four with CMYK's
// rows on the way); a progressive one also keeps its coefficients until
// the last scan (an 18 MP photo: 54 MB more).
// Its row of the table in formats.h, which names it.
extern const PictureFormat kJpegFormat = {
    .name = "JPEG",
    .extensions = ".jpg .jpeg ",
    .matches = looks_like_jpeg,
    .size = jpeg_size,
    .orientation = jpeg_orientation,
    .memory =
        [](Bytes bytes, std::uint64_t width, std::uint64_t height) {
            return width * height * 4 + progressive_jpeg_coefficients(bytes);
        },
    .decode =
        [](Bytes bytes, const DecodeRequest& request) {
            std::pair<int, int> full_size;
            Picture picture = decode_jpeg(bytes, request.max_pixels,
                request.rows_decoded ? *request.rows_decoded : RowsDecoded {}, request.reduction,
                &full_size);
            return DecodedPicture { std::move(picture), full_size.first, full_size.second };
        },
    .rows =
        [](Bytes bytes, const DecodeRequest& request) {
            return decode_jpeg_rows(
                bytes, request.max_pixels, request.reduction, request.read_past);
        },
    // libjpeg's rows of samples and ours of pixels, and the steps after it,
    // each a few rows of the picture's width (about 300 bytes a column
    // measured; 512 counted).
    .rows_memory
    = [](Bytes bytes, std::uint64_t width,
          std::uint64_t) { return width * 512 + progressive_jpeg_coefficients(bytes); },
};

} // namespace dotart
