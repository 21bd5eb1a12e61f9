#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>

#include <dotart/picture.h>

namespace dotart::testing {

// A picture whose every level is given by `level(x, y, channel)`.
inline Picture make_picture(
    int width, int height, int channels, const std::function<int(int, int, int)>& level)
{
    Picture picture(width, height, channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c)
                picture.row(y)[x * channels + c] = std::uint8_t(level(x, y, c));
        }
    }
    return picture;
}

// Reproducible noise, so failures repeat.
inline Picture noise_picture(int width, int height, int channels, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> level(0, 255);
    return make_picture(width, height, channels, [&](int, int, int) { return level(random); });
}

// A smooth, photo-like picture with gradients and a few edges.
inline Picture photo_like(int width, int height)
{
    return make_picture(width, height, 3, [&](int x, int y, int c) {
        const int base = (x * 255 / width + y * 128 / height + c * 60) % 256;
        const int edge = (x > width / 3 && y < height / 2) ? 70 : 0;
        return std::min(255, base / 2 + edge + (x * y + c * 31) % 23);
    });
}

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

inline std::set<std::uint32_t> distinct_colours(const Picture& rgb)
{
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 2 < rgb.size_bytes(); i += 3)
        colours.insert(
            (std::uint32_t(rgb.data()[i]) << 16) | (rgb.data()[i + 1] << 8) | rgb.data()[i + 2]);
    return colours;
}

inline int level_at(const Picture& picture, int x, int y, int channel)
{
    return picture.row(y)[x * picture.channels() + channel];
}

} // namespace dotart::testing
