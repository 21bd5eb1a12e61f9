// Every frame of an animation, from the reader of its format (io/formats.h);
// any other picture as one frame.
#include <dotart/picture_io.h>

#include "core/failure.h"
#include "io/canvas.h"
#include "io/decode.h"
#include "io/file_access.h"
#include "io/formats.h"

namespace dotart {

namespace {

// Every frame of an animation, from its format's reader; any other picture
// as one frame.
Animation animation_of(std::span<const std::uint8_t> bytes)
{
    if (const PictureFormat* format = format_of(bytes); format && format->animation) {
        if (std::optional<Animation> animation = format->animation(bytes))
            return std::move(*animation);
    }
    Animation animation;
    animation.frames.push_back(to_rgba(decode_file_bytes(bytes, 1, {}, kMaxPicturePixels).picture));
    animation.delays_ms.push_back(0);
    animation.plays = 1;
    animation.format = AnimationFormat::apng;
    return animation;
}

} // namespace

Result<Animation> read_animation(const std::filesystem::path& path)
{
    return catching(path, [&] {
        const platform::FileBytes file = map_file(path);
        return animation_of({ file.data(), file.size() });
    });
}

int frame_count(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return 0;
    const PictureFormat* format = format_of(bytes);
    return format && format->frames ? format->frames(bytes) : 1;
}

Result<Animation> decode_animation(std::span<const std::uint8_t> bytes)
{
    return catching({}, [&] { return animation_of(bytes); });
}

} // namespace dotart
