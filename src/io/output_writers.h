#pragma once

#include <dotart/animation.h>
#include <dotart/picture_io.h>

#include "io/file_access.h"

// The formats an output is written in, a row each, as the readers are rows
// of theirs. Which row writes an output is decided once, where the output
// is named; a row only encodes.
namespace dotart {

struct OutputWriter {
    // A row writes either a still picture or an animation: the other is
    // null. Both hand the file to `write` as it is encoded, never whole,
    // and throw Failure.
    void (*picture)(const BlockPicture& blocks, const PngOptions& options, const WriteBytes& write);
    void (*animation)(
        const BlockAnimation& animation, const PngOptions& options, const WriteBytes& write);
};

// A PNG of one picture: RGB, RGBA for blocks that keep their alpha, or a
// palette PNG with PngOptions::indexed.
extern const OutputWriter kPngWriter;
// An animation's frames, each as the PNG writer writes it.
extern const OutputWriter kApngWriter;
// An animated GIF; PngOptions are not its own and are ignored.
extern const OutputWriter kGifWriter;

// The row of an animation written as `format`.
const OutputWriter& animation_writer(AnimationFormat format);

} // namespace dotart
