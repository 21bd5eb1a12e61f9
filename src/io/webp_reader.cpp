#include "io/webp_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>

#include "core/failure.h"
#include "io/exif.h"
#include "io/formats.h"
#include "io/size_checks.h"

namespace dotart {

namespace {

const char* status_words(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OK:
        return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
        return "suspended";
    case VP8_STATUS_USER_ABORT:
        return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "not enough data";
    }
    return "unknown status";
}

[[noreturn]] void fail_with(VP8StatusCode status)
{
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        fail(ErrorKind::no_memory, "WebP: out of memory");
    fail(status == VP8_STATUS_NOT_ENOUGH_DATA ? ErrorKind::truncated : ErrorKind::corrupt,
        std::string("WebP: ") + status_words(status));
}

// The first frame of an animation, on its canvas, through libwebpdemux.
Picture first_frame(std::span<const std::uint8_t> bytes)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        fail(ErrorKind::internal, "WebP: WebPAnimDecoderOptionsInit failed");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data { bytes.data(), bytes.size() };
    const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
        WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
    if (!decoder)
        fail(ErrorKind::corrupt, "WebP: the animation cannot be read");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.frame_count == 0)
        fail(ErrorKind::corrupt, "WebP: an animation without frames");
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
        fail(ErrorKind::corrupt, "WebP: the first frame cannot be decoded");
    Picture picture(int(info.canvas_width), int(info.canvas_height), 4);
    std::memcpy(picture.data(), canvas, picture.size_bytes());
    return picture;
}

} // namespace

bool looks_like_webp(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0
        && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

std::optional<std::pair<int, int>> webp_size(std::span<const std::uint8_t> bytes)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return std::nullopt;
    return std::pair { features.width, features.height };
}

Picture decode_webp(std::span<const std::uint8_t> bytes, long long max_pixels)
{
    WebPBitstreamFeatures features;
    if (const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
        status != VP8_STATUS_OK)
        fail_with(status);
    if (const std::string fault = claimed_size_fault("WebP", features.width, features.height,
            (long long)bytes.size(), max_pixels, kWebpPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);
    if (features.has_animation)
        return first_frame(bytes);

    Picture picture(features.width, features.height, features.has_alpha ? 4 : 3);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        fail(ErrorKind::internal, "WebP: WebPInitDecoderConfig failed");
    config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.data();
    config.output.u.RGBA.stride = int(picture.stride());
    config.output.u.RGBA.size = picture.size_bytes();
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        fail_with(status);
    return picture;
}

// WebP's orientation sits in an EXIF chunk (with or without the
// "Exif\0\0" JPEG puts before it) among the RIFF chunks.
int webp_orientation(Bytes bytes)
{
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t length = read_le32(bytes.data() + at + 4);
        if (holds_at(bytes, at, "EXIF")) {
            const std::size_t body = at + 8;
            const std::size_t start = holds_at(bytes, body, { "Exif\0\0", 6 }) ? body + 6 : body;
            const std::size_t end = std::min(bytes.size(), body + length);
            return start < end ? exif_orientation_of_tiff(bytes.subspan(start, end - start)) : 1;
        }
        if (length > bytes.size())
            break;
        at += 8 + length + (length & 1);
    }
    return 1;
}

// libwebp decodes into our picture (four bytes a pixel at most).
const PictureFormat kWebpFormat = {
    .name = "WebP",
    .extensions = ".webp ",
    .matches = looks_like_webp,
    .size = webp_size,
    .orientation = webp_orientation,
    .memory = bytes_per_pixel<4>,
    .decode = decode_whole<decode_webp>,
};

} // namespace dotart
