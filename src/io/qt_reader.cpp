#include <cstring>
#include <mutex>
#include <stdexcept>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include "io/container_checks.h"
#include "io/qt_reader.h"

namespace dotart {

namespace {

std::runtime_error read_error(const QString& text)
{
    return std::runtime_error(text.toStdString());
}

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

} // namespace

Picture decode_with_qt(const QByteArray& bytes, long long max_pixels)
{
    // Qt's default cap of 128 MB rejects ordinary phone photos; allow what
    // max_pixels needs at four bytes a pixel. The cap is global and an
    // environment variable would override it, so it is fixed once, before
    // any reader of any thread decodes.
    static std::once_flag limit_set;
    std::call_once(limit_set, [max_pixels] {
        qunsetenv("QT_IMAGEIO_MAXALLOC");
        QImageReader::setAllocationLimit(int(max_pixels * 4 / (1024 * 1024)) + 64);
    });

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    // Qt's readers for the other formats it knows (PPM, ICO, XPM, TGA and
    // the like) fill in what a damaged file lacks instead of failing, so a
    // broken file would come out as a made-up picture. Only formats whose
    // damage is caught here or by their reader are read.
    static const QByteArrayList kReadFormats = { "png", "jpeg", "bmp", "gif" };
    const QByteArray format = reader.format();
    if (!format.isEmpty() && !kReadFormats.contains(format))
        throw read_error(QStringLiteral("対応していない画像形式です: %1 (PNG, JPEG, BMP, GIF のみ)")
                             .arg(QString::fromLatin1(format)));
    const QSize size = reader.size();
    if (size.isValid() && (qint64(size.width()) * size.height() > max_pixels))
        throw std::runtime_error(too_large_message(size.width(), size.height(), max_pixels));

    QImage image;
    if (!reader.read(&image))
        throw read_error(
            QStringLiteral("%1 (%2)").arg(reader.error() == QImageReader::UnsupportedFormatError
                    ? QStringLiteral("対応していない画像形式です")
                    : QStringLiteral("画像を読めません"),
                reader.errorString()));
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

} // namespace dotart
