#pragma once

// The fixtures saved as files through Qt's image writers, for tests that
// need a picture in a format we only read.
#include <cstring>
#include <stdexcept>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>

#include "picture_fixtures.h"

namespace dotart::testing {

// An RGB picture as a QImage, to save in any format Qt writes.
inline QImage to_qimage(const Picture& rgb)
{
    QImage image(rgb.width(), rgb.height(), QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(image.scanLine(y), rgb.row(y), rgb.stride());
    return image;
}

// The bytes of `image` saved in the given format ("PNG", "JPG", ...).
inline QByteArray file_bytes(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Saves a photo-like picture as a file of the given format ("PNG", "JPG", ...).
inline void save_photo(const QString& path, const char* format, int width = 48, int height = 32)
{
    if (!to_qimage(photo_like(width, height)).save(path, format))
        throw std::runtime_error("cannot save fixture " + path.toStdString());
}

} // namespace dotart::testing
