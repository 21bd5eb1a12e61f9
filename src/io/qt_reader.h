#pragma once

#include <QByteArray>

#include <dotart/picture.h>

namespace dotart {

// Decodes the first frame of `bytes` with Qt's image readers: one grey
// channel for grey pictures and palettes of opaque greys, RGBA when the
// picture carries transparency, RGB otherwise. Throws std::runtime_error
// with the reader's text on failure, and before decoding when the header
// claims more than `max_pixels`.
Picture decode_with_qt(const QByteArray& bytes, long long max_pixels);

} // namespace dotart
