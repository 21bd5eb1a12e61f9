#pragma once

#include <string>

#include <QByteArray>

namespace dotart {

// Checks that a BMP file holds all the bytes its own header promises,
// run-length data included, and that its runs cover the picture; Qt's
// reader otherwise accepts a short file and fills the missing part with
// made-up (even uninitialised) pixels. (GIF has a reader of its own.) Throws std::runtime_error
// naming the file as truncated, or naming the size when the header claims more than `max_pixels`.
// Other formats pass.
void check_container(const QByteArray& bytes, long long max_pixels);

// What a reader says of a picture whose header claims more than
// `max_pixels`.
std::string too_large_message(long long width, long long height, long long max_pixels);

} // namespace dotart
