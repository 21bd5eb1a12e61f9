#include "io/webp_reader.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>

#include <dotart/picture_io.h>

#include "core/failure.h"
#include "core/new_picture.h"
#include "io/canvas.h"
#include "io/decoder_library.h"
#include "io/exif.h"
#include "io/picture_format.h"
#include "io/size_checks.h"

namespace dotart {

// How many pixels a byte of a WebP can stand for, at most, with room to
// spare (claimed_size_fault): lossless WebP squeezes a flat picture as hard
// as PNG.
constexpr long long kWebpPixelsPerByte = 16384;

namespace {

// libwebp and its demuxer are opened when the first WebP picture is read,
// not at every start-up. The headers' inline entry points (WebPGetFeatures,
// WebPAnimDecoderNew, ...) call these with the ABI version they were
// compiled against, as we do.
struct Libwebp {
    DecoderLibrary library { DOTART_LIBWEBP };
    DOTART_DECODER_FUNCTION(WebPGetFeaturesInternal)
    DOTART_DECODER_FUNCTION(WebPInitDecoderConfigInternal)
    DOTART_DECODER_FUNCTION(WebPDecode)
    DOTART_DECODER_FUNCTION(WebPFreeDecBuffer)
};

struct Libwebpdemux {
    DecoderLibrary library { DOTART_LIBWEBPDEMUX };
    DOTART_DECODER_FUNCTION(WebPAnimDecoderOptionsInitInternal)
    DOTART_DECODER_FUNCTION(WebPAnimDecoderNewInternal)
    DOTART_DECODER_FUNCTION(WebPAnimDecoderGetInfo)
    DOTART_DECODER_FUNCTION(WebPAnimDecoderGetNext)
    DOTART_DECODER_FUNCTION(WebPAnimDecoderDelete)
};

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
    if (status == VP8_STATUS_UNSUPPORTED_FEATURE)
        fail(ErrorKind::unsupported_feature, "WebP: unsupported feature");
    fail(status == VP8_STATUS_NOT_ENOUGH_DATA ? ErrorKind::truncated : ErrorKind::corrupt,
        std::string("WebP: ") + status_words(status));
}

WebPBitstreamFeatures features_of(Bytes bytes)
{
    WebPBitstreamFeatures features;
    if (const VP8StatusCode status = loaded<Libwebp>().WebPGetFeaturesInternal(
            bytes.data(), bytes.size(), &features, WEBP_DECODER_ABI_VERSION);
        status != VP8_STATUS_OK)
        fail_with(status);
    return features;
}

// Calls `visit(tag, body)` for each chunk of the RIFF form after its
// header, in order, until it returns false or the chunks end; a chunk that
// runs past the end is handed on cut short.
template <class Visit> void walk_riff_chunks(Bytes bytes, Visit visit)
{
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t length = read_le32(bytes.data() + at + 4);
        const std::size_t body = at + 8;
        if (!visit(
                bytes.subspan(at, 4), bytes.subspan(body, std::min(length, bytes.size() - body))))
            return;
        if (length > bytes.size() - body)
            return;
        at = body + length + (length & 1);
    }
}

bool tag_is(Bytes tag, std::string_view name)
{
    return starts_with(tag, name);
}

// The frames an animated file holds, from its ANMF chunks; nothing when
// they are damaged. An animation keeps its frames together, after ICCP and
// ANIM and before the metadata; a chunk among them that is not a frame is a
// frame whose header was damaged, which the demuxer would skip, showing the
// next frame in its place.
std::optional<int> animation_frames(Bytes bytes)
{
    int frames = 0;
    bool other_after_frames = false, damaged = false;
    walk_riff_chunks(bytes, [&](Bytes tag, Bytes) {
        if (tag_is(tag, "ANMF")) {
            if (other_after_frames) {
                damaged = true;
                return false;
            }
            ++frames;
        } else if (frames > 0
            || !(tag_is(tag, "VP8X") || tag_is(tag, "ICCP") || tag_is(tag, "ANIM"))) {
            other_after_frames = true;
        }
        return frames <= kMostFrames;
    });
    if (damaged)
        return std::nullopt;
    return frames;
}

bool is_animated(Bytes bytes)
{
    // The VP8X chunk, first when present, has the animation flag (bit 1).
    return holds_at(bytes, 12, "VP8X") && bytes.size() > 20 && (bytes[20] & 0x02);
}

// An animation through libwebpdemux, which draws each frame on the canvas
// with its blending and disposal: its first `wanted` frames to the sink.
AnimationPlay draw_frames(Bytes bytes, int wanted, const FrameSink& sink)
{
    const std::optional<int> counted = animation_frames(bytes);
    if (!counted)
        fail(ErrorKind::corrupt, "WebP: a damaged frame (a chunk among the frames)");
    const int frames = *counted;
    const Libwebpdemux& demux = loaded<Libwebpdemux>();
    WebPAnimDecoderOptions options;
    if (!demux.WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION))
        fail(ErrorKind::internal, "WebP: WebPAnimDecoderOptionsInit failed");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data { bytes.data(), bytes.size() };
    const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
        demux.WebPAnimDecoderNewInternal(&data, &options, WEBP_DEMUX_ABI_VERSION),
        demux.WebPAnimDecoderDelete);
    if (!decoder)
        fail(ErrorKind::corrupt, "WebP: the animation cannot be read");
    WebPAnimInfo info;
    if (!demux.WebPAnimDecoderGetInfo(decoder.get(), &info) || info.frame_count == 0)
        fail(ErrorKind::corrupt, "WebP: an animation without frames");
    if (int(info.frame_count) != frames)
        fail(ErrorKind::corrupt, "WebP: the frames cannot all be read");
    const int drawn = std::min(wanted, frames);
    check_frames(drawn, info.canvas_width, info.canvas_height, kMaxPicturePixels);
    Picture frame = new_picture(int(info.canvas_width), int(info.canvas_height), 4);
    int shown_until = 0;
    for (int f = 1; f <= drawn; ++f) {
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!demux.WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
            fail(ErrorKind::corrupt, "WebP: frame " + std::to_string(f) + " cannot be decoded");
        std::memcpy(frame.data(), canvas, frame.size_bytes());
        sink(frame, timestamp - shown_until);
        shown_until = timestamp;
    }
    // A WebP animation is written as an APNG.
    return { int(info.loop_count), AnimationFormat::apng };
}

std::optional<AnimationPlay> webp_animation(Bytes bytes, const FrameSink& sink)
{
    if (!is_animated(bytes))
        return std::nullopt;
    return draw_frames(bytes, kMostFrames, sink);
}

int webp_frames(Bytes bytes)
{
    if (!is_animated(bytes))
        return 1;
    // A damaged animation counts as one frame; reading it tells of the damage.
    return animation_frames(bytes).value_or(1);
}

// A still needs four bytes a pixel; an animation's first frame the
// demuxer's canvas and the one it keeps for disposal besides ours.
std::uint64_t webp_memory(Bytes bytes, std::uint64_t width, std::uint64_t height)
{
    return width * height * (is_animated(bytes) ? 12 : 4);
}

} // namespace

bool looks_like_webp(std::span<const std::uint8_t> bytes)
{
    return starts_with(bytes, "RIFF") && holds_at(bytes, 8, "WEBP");
}

std::optional<std::pair<int, int>> webp_size(std::span<const std::uint8_t> bytes)
{
    WebPBitstreamFeatures features;
    if (loaded<Libwebp>().WebPGetFeaturesInternal(
            bytes.data(), bytes.size(), &features, WEBP_DECODER_ABI_VERSION)
        != VP8_STATUS_OK)
        return std::nullopt;
    return std::pair { features.width, features.height };
}

Picture decode_webp(std::span<const std::uint8_t> bytes, long long max_pixels)
{
    const WebPBitstreamFeatures features = features_of(bytes);
    if (const std::string fault = claimed_size_fault("WebP", features.width, features.height,
            (long long)bytes.size(), max_pixels, kWebpPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);
    if (features.has_animation) {
        std::optional<Picture> first;
        draw_frames(bytes, 1, [&](const Picture& canvas, int) { first = canvas; });
        return std::move(*first);
    }

    const Libwebp& webp = loaded<Libwebp>();
    Picture picture = new_picture(features.width, features.height, features.has_alpha ? 4 : 3);
    WebPDecoderConfig config;
    if (!webp.WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION))
        fail(ErrorKind::internal, "WebP: WebPInitDecoderConfig failed");
    config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.data();
    config.output.u.RGBA.stride = int(picture.stride());
    config.output.u.RGBA.size = picture.size_bytes();
    const VP8StatusCode status = webp.WebPDecode(bytes.data(), bytes.size(), &config);
    webp.WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        fail_with(status);
    return picture;
}

// WebP's orientation sits in an EXIF chunk (with or without the
// "Exif\0\0" JPEG puts before it) among the RIFF chunks.
int webp_orientation(Bytes bytes)
{
    int orientation = 1;
    walk_riff_chunks(bytes, [&](Bytes tag, Bytes body) {
        if (!tag_is(tag, "EXIF"))
            return true;
        const Bytes tiff = starts_with(body, { "Exif\0\0", 6 }) ? body.subspan(6) : body;
        if (!tiff.empty())
            orientation = exif_orientation_of_tiff(tiff);
        return false;
    });
    return orientation;
}

// libwebp decodes a still into our picture (four bytes a pixel at most);
// libwebpdemux draws an animation's frames.
// Its row of the table in formats.h, which names it.
extern const PictureFormat kWebpFormat = {
    .name = "WebP",
    .extensions = ".webp ",
    .matches = looks_like_webp,
    .size = webp_size,
    .orientation = webp_orientation,
    .memory = webp_memory,
    .decode = decode_whole<decode_webp>,
    .animation = webp_animation,
    .frames = webp_frames,
};

} // namespace dotart
