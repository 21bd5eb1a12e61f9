#pragma once

#include <dotart/animation.h>
#include <dotart/picture.h>

// What the animation readers share: the canvas their frames are drawn on.
namespace dotart {

// The most frames an animation may have.
inline constexpr int kMostFrames = 100000;

// An RGBA copy of any picture.
Picture to_rgba(const Picture& picture);

// A frame's rectangle on the canvas.
struct Region {
    int left = 0, top = 0, width = 0, height = 0;

    // Clears the rectangle of an RGBA canvas to nothing.
    void clear(Picture& canvas) const;
};

// Fails an animation of more than kMostFrames frames, or of more pixels in
// all than `max_pixels`, before its frames take the memory.
void check_frames(long long frames, long long width, long long height, long long max_pixels);

// Lays an RGBA `frame` over the canvas region: straight alpha, "over".
void blend_over(Picture& canvas, const Picture& frame, const Region& at);

} // namespace dotart
