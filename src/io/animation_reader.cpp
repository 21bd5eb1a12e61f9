// Every frame of an animation, from the reader of its format (io/formats.h),
// drawn one at a time; any other picture as one frame.
#include <dotart/picture_io.h>

#include "core/failure.h"
#include "io/canvas.h"
#include "io/decode.h"
#include "io/file_access.h"
#include "io/formats.h"

namespace dotart {

namespace {

Animation animation_of(Bytes bytes)
{
    Animation animation;
    // Frames and delays are appended together, so one index serves both; the canvas is copied, so
    // every drawn frame stays in memory.
    const AnimationPlay play = draw_animation(bytes, [&](const Picture& canvas, int delay_ms) {
        animation.frames.push_back(canvas);
        animation.delays_ms.push_back(delay_ms);
    });
    animation.plays = play.plays;
    animation.format = play.format;
    return animation;
}

} // namespace

AnimationPlay draw_animation(Bytes bytes, const FrameSink& sink)
{
    if (const PictureFormat* format = format_of(bytes); format && format->animation) {
        // A reader that returns nothing hands the picture to the still path below; it must not
        // have called the sink by then, or the still would be an extra frame.
        if (const std::optional<AnimationPlay> play = format->animation(bytes, sink))
            return *play;
    }
    sink(to_rgba(decode_file_bytes(bytes, 1, {}, kMaxPicturePixels).picture), 0);
    return { 1, AnimationFormat::apng };
}

Result<Animation> read_animation(const std::filesystem::path& path)
{
    return catching(path, [&] {
        const platform::FileBytes file = map_file(path);
        // The bytes point into the mapped file, which has to outlive the decoding.
        return animation_of({ file.data(), file.size() });
    });
}

int frame_count(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return 0;
    const PictureFormat* format = format_of(bytes);
    // Bytes of no known format, or of one without a frame counter, count as one frame and are not
    // decoded.
    return format && format->frames ? format->frames(bytes) : 1;
}

Result<Animation> decode_animation(std::span<const std::uint8_t> bytes)
{
    return catching({}, [&] { return animation_of(bytes); });
}

} // namespace dotart
