#pragma once

#include <functional>

#include <dotart/animation.h>
#include <dotart/conversion_settings.h>

#include "core/frame_sink.h"

namespace dotart {

// Draws every frame of one animation in turn, handing each to the sink: a
// file's frames decoded as they come, or frames held in memory.
using DrawFrames = std::function<void(const FrameSink&)>;

// An animation converted one frame at a time, so that it costs one frame
// and the blocks of all frames rather than every frame at once: each frame
// is shrunk to its blocks as it is drawn; then one palette from all
// frames' blocks maps them all. With a grid the frames are drawn twice:
// first to find one grid on all of them. The delays are the frames'; plays
// is left for the caller. Throws Failure.
BlockAnimation pixelate_frames(
    const DrawFrames& draw, const ConversionSettings& settings, bool for_gif, int threads);

} // namespace dotart
