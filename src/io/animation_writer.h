#pragma once

#include <dotart/animation.h>
#include <dotart/picture_io.h>

#include "io/file_access.h"

namespace dotart {

// The animation as encode_animation encodes it, handed to `write` a chunk
// (APNG, at most 256 KiB of image data) or 64 KiB (GIF) at a time, so that
// neither the file nor a frame's encoding is ever held whole.
// Throws Failure; what `write` throws comes through as it was.
void encode_animation_to(const BlockAnimation& animation, AnimationFormat format,
    const PngOptions& options, const WriteBytes& write);

} // namespace dotart
