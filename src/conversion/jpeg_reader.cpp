#include "conversion/jpeg_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <memory>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <jerror.h>
#include <jpeglib.h>

namespace dotart {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to decode_jpeg with the message kept.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf resume;
    char message[JMSG_LENGTH_MAX];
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
    // Warnings (level -1) are otherwise silent; the two that mean the
    // scan data ran out leave the rest of the picture made up.
    if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER))
        errors->data_broke_off = true;
}

// The decoder's helper thread. Fresh memory costs a page fault on first
// touch, which on virtual machines is as slow as decoding into it, so the
// helper first asks the kernel to map the picture's pages ahead of the
// decoder; it never touches their content, so the two cannot disturb each
// other. Then it counts the levels of the rows the decoder has finished,
// which the tone needs and which costs nothing on the critical path here.
class DecoderHelper {
public:
    // Starts the helper for pictures large enough to be worth a thread.
    DecoderHelper(Picture& picture, LevelCounts* levels)
    {
        if (picture.size_bytes() < 2 * kChunk)
            return;
        thread_ = std::jthread([this, &picture, levels] { work(picture, levels); });
    }

    // Stops a helper that did not get to finish, and waits for it.
    ~DecoderHelper() { ready_rows_.store(kAbandoned); }

    bool running() const { return thread_.joinable(); }

    // Rows 0 .. rows - 1 are decoded. Waking the helper for every batch of
    // rows would cost the decoder more than the counting saves, so the
    // helper looks for new rows on its own.
    void rows_done(int rows) { ready_rows_.store(rows, std::memory_order_release); }

    // Waits until the helper has counted every row.
    void finish() { thread_.join(); }

private:
    static constexpr std::size_t kChunk = std::size_t(4) << 20;
    static constexpr int kAbandoned = -1;

    void work(Picture& picture, LevelCounts* levels)
    {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        // madvise wants page-aligned ranges: large pictures start on a 2 MiB boundary.
        const std::size_t size = picture.size_bytes();
        for (std::size_t offset = 0; offset < size && ready_rows_.load() != kAbandoned; offset += kChunk)
            madvise(picture.data() + offset, std::min(kChunk, size - offset), MADV_POPULATE_WRITE);
#endif
        if (!levels)
            return;
        for (int counted = 0; counted < picture.height();) {
            const int ready = ready_rows_.load(std::memory_order_acquire);
            if (ready == kAbandoned)
                return;
            if (ready == counted) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            levels->add_rows(picture, counted, ready);
            counted = ready;
        }
    }

    std::atomic<int> ready_rows_ = 0;
    // Declared last, so the thread is joined before anything it uses goes.
    std::jthread thread_;
};

} // namespace

bool looks_like_jpeg(const QByteArray& bytes)
{
    return bytes.size() >= 3 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xD8
        && std::uint8_t(bytes[2]) == 0xFF;
}

std::optional<Picture> decode_jpeg(const QByteArray& bytes, long long max_pixels, LevelCounts* levels)
{
    // Everything the decoder changes lives on the heap behind a pointer that
    // is set before setjmp and never changes: after a longjmp, automatic
    // variables changed since setjmp would have indeterminate values.
    struct Decoder {
        jpeg_decompress_struct info {};
        ErrorManager errors {};
        std::optional<Picture> picture;
        std::string failure;
        // Declared last, so it is stopped before the picture can go.
        std::optional<DecoderHelper> helper;
    };
    const auto decoder = std::make_unique<Decoder>();
    jpeg_decompress_struct& info = decoder->info;
    ErrorManager& errors = decoder->errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;

    if (setjmp(errors.resume)) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error(std::string("JPEG を読めません: ") + errors.message);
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
        decoder->failure = "画像が大きすぎます（" + std::to_string(info.image_width) + " x "
            + std::to_string(info.image_height) + " ピクセル、上限 "
            + std::to_string(max_pixels / 1000000) + " メガピクセル）";
    if (!decoder->failure.empty()) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error(decoder->failure);
    }
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    decoder->picture.emplace(
        int(info.output_width), int(info.output_height), int(info.output_components));
    Picture& picture = *decoder->picture;
    DecoderHelper& helper = decoder->helper.emplace(picture, levels);
    while (info.output_scanline < info.output_height && !errors.data_broke_off) {
        JSAMPROW rows[16];
        const int want = std::min<int>(16, int(info.output_height - info.output_scanline));
        for (int i = 0; i < want; ++i)
            rows[i] = picture.row(int(info.output_scanline) + i);
        jpeg_read_scanlines(&info, rows, JDIMENSION(want));
        helper.rows_done(int(info.output_scanline));
    }
    if (!errors.data_broke_off)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (errors.data_broke_off)
        throw std::runtime_error("JPEG のデータが途中で切れています (truncated)");
    if (levels) {
        if (helper.running())
            helper.finish();
        else
            levels->add_rows(picture, 0, picture.height());
    }
    return std::move(decoder->picture);
}

} // namespace dotart
