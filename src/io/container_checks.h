#pragma once

#include <QByteArray>

namespace dotart {

// Checks that a BMP or GIF file holds all the bytes its own header promises
// for the first picture; Qt's readers otherwise accept a short file and fill
// the missing part with made-up (for BMP even uninitialised) pixels. Throws
// std::runtime_error naming the file as truncated. Other formats pass.
void check_container(const QByteArray& bytes);

} // namespace dotart
