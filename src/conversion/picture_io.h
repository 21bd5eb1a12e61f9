#pragma once

#include <QByteArray>
#include <QString>

#include "conversion/picture.h"

namespace dotart {

struct BlockPicture;

// The largest picture read_picture accepts: 2^28 pixels (16384 x 16384),
// about 1 GiB while decoding.
inline constexpr long long kMaxPicturePixels = 1LL << 28;

// Decodes the first frame of the file at exactly `path`, recognising the
// format from the content, not the name. Pixels come as stored: no
// orientation applied, no metadata kept. Grey pictures (and palettes of
// opaque greys) give one channel; other pictures give RGB, or RGBA when they
// carry transparency; 16-bit levels are brought to 8 bits. Throws
// std::runtime_error with the reader's own text on failure, and before
// decoding when the header claims more than kMaxPicturePixels. With
// `levels`, it also receives the picture's level counts, taken while
// decoding where the decoder allows.
Picture read_picture(const QString& path, LevelCounts* levels = nullptr);

// The same for the bytes of a picture file.
Picture decode_picture(const QByteArray& bytes, LevelCounts* levels = nullptr);

// Writes an 8-bit RGB PNG. The file appears only once complete: a failure
// leaves no partial file and any earlier file of that name untouched.
// Throws std::runtime_error with the writer's text on failure.
void write_png(const QString& path, const Picture& rgb);

// The same for a block picture, streamed row by row without building the
// full-size picture; the bytes equal write_png(path, blocks.expand()).
void write_png(const QString& path, const BlockPicture& blocks);

} // namespace dotart
