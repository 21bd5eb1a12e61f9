#pragma once

#include <vector>

#include <dotart/picture.h>

// Animated GIF and APNG as data: read with read_animation (picture_io.h),
// converted with pixelate_animation (conversion.h), written with
// write_animation.
namespace dotart {

enum class AnimationFormat { gif, apng };

// An animation as it shows: each frame the whole canvas, RGBA, after the
// frames before it were drawn and disposed of as the file says.
struct Animation {
    std::vector<Picture> frames;
    std::vector<int> delays_ms; // how long each frame shows
    int plays = 0; // times the animation plays; 0: for ever
    AnimationFormat format = AnimationFormat::gif; // the file's own
};

// An animation's frames as blocks, all of one size.
struct BlockAnimation {
    std::vector<BlockPicture> frames;
    std::vector<int> delays_ms;
    int plays = 0;
};

} // namespace dotart
