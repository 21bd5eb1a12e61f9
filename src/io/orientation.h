#pragma once

#include <QByteArray>
#include <QString>

namespace dotart {

// The EXIF orientation (1 to 8) that a JPEG's APP1 segment or a PNG's eXIf
// chunk records, or 1 when there is none or it cannot be read.
int exif_orientation(const QByteArray& bytes);

// The same for the file at `path`, reading only its start.
int exif_orientation_of(const QString& path);

} // namespace dotart
