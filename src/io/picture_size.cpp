#include "io/picture_size.h"

#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <zlib.h>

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

std::optional<QSize> stored_size(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    return size;
}

bool is_complete_png(const QString& path, int width, int height)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    static constexpr unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (size < 8 || std::memcmp(data, signature, 8) != 0)
        return false;
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16)
            | (std::uint32_t(data[at + 2]) << 8) | std::uint32_t(data[at + 3]);
    };
    std::size_t at = 8;
    bool first = true;
    while (at + 12 <= size) {
        const std::uint32_t length = be32(at);
        if (length > size - at - 12)
            return false;
        const unsigned char* type = data + at + 4;
        if (crc32(0, type, uInt(length) + 4) != be32(at + 8 + length))
            return false;
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13
                || be32(at + 8) != std::uint32_t(width) || be32(at + 12) != std::uint32_t(height))
                return false;
            first = false;
        }
        at += 12 + length;
        if (std::memcmp(type, "IEND", 4) == 0)
            return at == size;
    }
    return false;
}

} // namespace dotart
