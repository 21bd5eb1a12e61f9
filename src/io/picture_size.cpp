#include "io/picture_size.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace dotart {

std::optional<std::uint64_t> conversion_memory(const QString& path)
{
    // A FIFO would block here as it would in the reader; leave it to fail there.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&file);
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    // A JPEG is decoded straight into three bytes a pixel. Other formats
    // pass through Qt's four-byte picture, its conversion and our copy:
    // 16000 x 16000 from a PNG peaked at 1.8 GB.
    const std::uint64_t per_pixel = reader.format() == "jpeg" ? 4 : 7;
    return std::uint64_t(size.width()) * std::uint64_t(size.height()) * per_pixel;
}

} // namespace dotart
