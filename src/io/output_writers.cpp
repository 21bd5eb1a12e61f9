#include "io/output_writers.h"

#include "io/animation_writer.h"
#include "io/png_writer.h"

namespace dotart {

const OutputWriter kPngWriter = {
    .name = "PNG",
    .picture = encode_png_to,
    .animation = nullptr,
};

const OutputWriter kApngWriter = {
    .name = "APNG",
    .picture = nullptr,
    .animation =
        [](const BlockAnimation& animation, const PngOptions& options, const WriteBytes& write) {
            encode_animation_to(animation, AnimationFormat::apng, options, write);
        },
};

const OutputWriter kGifWriter = {
    .name = "GIF",
    .picture = nullptr,
    .animation =
        [](const BlockAnimation& animation, const PngOptions& options, const WriteBytes& write) {
            encode_animation_to(animation, AnimationFormat::gif, options, write);
        },
};

const OutputWriter& animation_writer(AnimationFormat format)
{
    return format == AnimationFormat::gif ? kGifWriter : kApngWriter;
}

} // namespace dotart
