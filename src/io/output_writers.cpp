/*
 * Fills the writer rows with their encoders and picks the row for an animation format.
 * encode_frames takes the format as a template argument, so each instance fits the row's plain
 * function pointer, which has no format parameter.
 */
#include "io/output_writers.h"

#include "io/animation_writer.h"
#include "io/png_writer.h"

namespace dotart {

namespace {

template <AnimationFormat format>
void encode_frames(
    const BlockAnimation& animation, const PngOptions& options, const WriteBytes& write)
{
    encode_animation_to(animation, format, options, write);
}

} // namespace

const OutputWriter kPngWriter = {
    .picture = encode_png_to,
    .animation = nullptr,
};

const OutputWriter kApngWriter = {
    .picture = nullptr,
    .animation = encode_frames<AnimationFormat::apng>,
};

const OutputWriter kGifWriter = {
    .picture = nullptr,
    .animation = encode_frames<AnimationFormat::gif>,
};

const OutputWriter& animation_writer(AnimationFormat format)
{
    // A format other than gif gets the APNG row.
    return format == AnimationFormat::gif ? kGifWriter : kApngWriter;
}

} // namespace dotart
