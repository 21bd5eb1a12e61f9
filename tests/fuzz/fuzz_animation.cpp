// The animation reader (animated GIF, APNG and their frames' composition)
// alone, on anything: frames or an error, never a crash, a hang or a
// sanitizer report.
#include <cstddef>
#include <cstdint>

#include <dotart/picture_io.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const dotart::Result<dotart::Animation> animation = dotart::decode_animation({ data, size });
    // The count the container tells must never exceed what was decoded.
    if (animation && animation->frames.size() > 1
        && dotart::frame_count({ data, size }) != int(animation->frames.size()))
        __builtin_trap();
    return 0;
}
