#include <cstring>
#include <mutex>
#include <stdexcept>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include "conversion/container_checks.h"
#include "conversion/jpeg_reader.h"
#include "conversion/picture_io.h"

namespace dotart {

namespace {

std::runtime_error read_error(const QString& text) { return std::runtime_error(text.toStdString()); }

bool is_grey_palette(const QImage& image)
{
    const QList<QRgb> table = image.colorTable();
    if (table.isEmpty())
        return false;
    for (QRgb entry : table) {
        if (qAlpha(entry) != 255 || qRed(entry) != qGreen(entry) || qRed(entry) != qBlue(entry))
            return false;
    }
    return true;
}

Picture copy_rows(const QImage& image, int channels)
{
    Picture picture(image.width(), image.height(), channels);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(picture.row(y), image.constScanLine(y), picture.stride());
    return picture;
}

// Every picture decode_jpeg does not take, through Qt's image readers.
Picture decode_with_qt(const QByteArray& bytes)
{
    check_container(bytes);

    // Qt's default cap of 128 MB rejects ordinary phone photos; allow what
    // kMaxPicturePixels needs at four bytes a pixel. The cap is global and an
    // environment variable would override it, so it is fixed once, before
    // any reader of any thread decodes.
    static std::once_flag limit_set;
    std::call_once(limit_set, [] {
        qunsetenv("QT_IMAGEIO_MAXALLOC");
        QImageReader::setAllocationLimit(int(kMaxPicturePixels * 4 / (1024 * 1024)) + 64);
    });

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid() && (qint64(size.width()) * size.height() > kMaxPicturePixels))
        throw read_error(QStringLiteral("画像が大きすぎます（%1 x %2 ピクセル、上限 %3 メガピクセル）")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(kMaxPicturePixels / 1000000));

    QImage image;
    if (!reader.read(&image))
        throw read_error(reader.errorString());
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw read_error(QStringLiteral("画像が空です"));

    switch (image.format()) {
    case QImage::Format_Grayscale8:
        return copy_rows(image, 1);
    case QImage::Format_Grayscale16:
        image.convertTo(QImage::Format_Grayscale8);
        return copy_rows(image, 1);
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        if (is_grey_palette(image)) {
            image.convertTo(QImage::Format_Grayscale8);
            return copy_rows(image, 1);
        }
        break;
    default:
        break;
    }
    if (image.hasAlphaChannel()) {
        image.convertTo(QImage::Format_RGBA8888);
        return copy_rows(image, 4);
    }
    image.convertTo(QImage::Format_RGB888);
    return copy_rows(image, 3);
}

} // namespace

Picture decode_picture(const QByteArray& bytes, LevelCounts* levels)
{
    if (bytes.isEmpty())
        throw read_error(QStringLiteral("ファイルが空です"));

    // JPEG, the common case for photographs, is decoded straight to RGB,
    // counting levels on the way.
    if (looks_like_jpeg(bytes)) {
        if (std::optional<Picture> picture = decode_jpeg(bytes, kMaxPicturePixels, levels))
            return std::move(*picture);
    }
    Picture picture = decode_with_qt(bytes);
    if (levels)
        *levels = count_levels(picture);
    return picture;
}

Picture read_picture(const QString& path, LevelCounts* levels)
{
    // Opening the file ourselves keeps the reader from trying other names
    // (a missing "photo" must not quietly read "photo.png").
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw read_error(file.errorString());
    if (file.size() == 0)
        throw read_error(QStringLiteral("ファイルが空です"));
    // Mapping the file spares a copy of it; a device that cannot be mapped
    // is read instead.
    if (const uchar* mapped = file.map(0, file.size())) {
        const QByteArray bytes
            = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(file.size()));
        return decode_picture(bytes, levels);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw read_error(file.errorString());
    return decode_picture(bytes, levels);
}

} // namespace dotart
