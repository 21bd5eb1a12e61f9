#pragma once

#include <dotart/picture.h>

namespace dotart {

// A picture of that size, its pixels uninitialised, as Picture::create
// makes it; throws Failure (bad_settings, too_large) where create gives an
// error, and std::bad_alloc when the pixels cannot be had. For the
// library's own pictures, whose sizes it has checked already.
Picture new_picture(int width, int height, int channels);

} // namespace dotart
