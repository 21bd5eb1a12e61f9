#pragma once

#include <functional>

#include <dotart/picture.h>

namespace dotart {

// Where an animation's frames go as they are drawn, one at a time, so that
// an animation need not hold all of them at once: each frame is the whole
// canvas, RGBA, lent for the call only, with how long it shows.
using FrameSink = std::function<void(const Picture& canvas, int delay_ms)>;

} // namespace dotart
