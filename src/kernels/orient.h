#pragma once

#include <dotart/picture.h>

namespace dotart {

// The picture as EXIF orientation `orientation` (1 to 8) says it is to be
// shown: mirrored (2, 4), turned half way (3), turned a quarter clockwise
// (6) or anticlockwise (8), or mirrored across a diagonal (5, 7). 1 and
// anything else give a copy.
Picture orient(const Picture& picture, int orientation);

} // namespace dotart
