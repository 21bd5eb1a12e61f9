#pragma once

#include <dotart/animation.h>
#include <dotart/picture_io.h>

#include "io/file_access.h"

namespace dotart {

// The animation as encode_animation encodes it, handed to `write` a frame
// (APNG) or 64 KiB (GIF) at a time, so that the file is never held whole.
// Throws Failure; what `write` throws comes through as it was.
void encode_animation_to(const BlockAnimation& animation, AnimationFormat format,
    const PngOptions& options, const WriteBytes& write);

} // namespace dotart
