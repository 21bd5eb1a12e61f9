#pragma once

#include <QByteArray>

namespace dotart {

// The EXIF orientation (1 to 8) that a JPEG's APP1 segment, a PNG's eXIf
// chunk, a WebP's EXIF chunk or a TIFF's own Orientation tag records, or 1
// when there is none or it cannot be read.
int exif_orientation(const QByteArray& bytes);

} // namespace dotart
