#pragma once

#include <QByteArray>

#include <dotart/picture.h>

namespace dotart {

// True when `bytes` start like a GIF file.
bool looks_like_gif(const QByteArray& bytes);

// The first picture of a GIF, decoded strictly with giflib: an LZW stream
// that ends early, a colour index outside the colour map, a frame that
// reaches outside the logical screen, a frame without a colour map, and a
// screen or frame of more pixels than the file's bytes could describe, each
// fail with a Failure naming the fault (a lenient reader paints
// such pictures anyway). Sizes are checked before any pixel memory is
// taken, `max_pixels` too. The picture is the logical screen: one channel
// for a colour map of greys, RGBA when the picture has a transparent colour
// or leaves part of the screen undrawn (that part transparent), else RGB.
Picture decode_gif(const QByteArray& bytes, long long max_pixels);

} // namespace dotart
