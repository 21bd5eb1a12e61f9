#pragma once

#include <string>

#include <QByteArray>

namespace dotart {

// Checks that a BMP or GIF file holds all the bytes its own header promises
// for the first picture, run-length BMP data included; Qt's readers
// otherwise accept a short file and fill the missing part with made-up (for
// BMP even uninitialised) pixels. Throws std::runtime_error naming the file
// as truncated, or naming the size when the header claims more than
// `max_pixels`. Other formats pass.
void check_container(const QByteArray& bytes, long long max_pixels);

// What a reader says of a picture whose header claims more than
// `max_pixels`.
std::string too_large_message(long long width, long long height, long long max_pixels);

} // namespace dotart
