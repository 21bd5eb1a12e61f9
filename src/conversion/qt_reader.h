#pragma once

#include <cstdint>
#include <functional>

#include <QByteArray>

// Qt's image readers are reached through a module of their own, loaded the
// first time a picture needs them: a program that only ever meets JPEGs then
// never loads Qt Gui and the dozens of libraries behind it, whose loading
// costs more than converting a small picture. This is the module's one
// entry point; it uses no type of ours, so it needs nothing from the
// program that loads it.

namespace dotart {

// Asked once for the pixel memory of a width x height picture of `channels`
// channels, rows tightly packed.
using PixelMemory = std::function<std::uint8_t*(int width, int height, int channels)>;

// The type of dotart_decode_with_qt.
using QtDecodeFunction = void (*)(const QByteArray& bytes, long long max_pixels, const PixelMemory& memory);

} // namespace dotart

// Decodes the first frame of `bytes` with Qt's image readers into memory from
// `memory`: one grey channel for grey pictures and palettes of opaque greys,
// RGBA when the picture carries transparency, RGB otherwise. Throws
// std::runtime_error with the reader's text on failure, and before decoding
// when the header claims more than `max_pixels`.
extern "C" void dotart_decode_with_qt(
    const QByteArray& bytes, long long max_pixels, const dotart::PixelMemory& memory);
