#include <dotart/picture_io.h>

#include <stdexcept>

#include <QFile>
#include <QFileInfo>

#include "io/container_checks.h"
#include "io/gif_reader.h"
#include "io/jpeg_reader.h"
#include "io/qt_reader.h"

namespace dotart {

namespace {

std::runtime_error read_error(const QString& text)
{
    return std::runtime_error(text.toStdString());
}

// A reason in Japanese, with Qt's own words after it.
std::runtime_error read_error(const QString& reason, const QString& detail)
{
    return read_error(QStringLiteral("%1 (%2)").arg(reason, detail));
}

} // namespace

namespace {

DecodedPicture decode(const QByteArray& bytes, int reduction, const RowsDecoded& rows_decoded)
{
    if (bytes.isEmpty())
        throw read_error(QStringLiteral("ファイルが空です"));

    // JPEG, the common case for photographs, is decoded straight to RGB,
    // row band by row band.
    if (looks_like_jpeg(bytes)) {
        std::pair<int, int> full_size;
        Picture picture
            = decode_jpeg(bytes, kMaxPicturePixels, rows_decoded, reduction, &full_size);
        return { std::move(picture), full_size.first, full_size.second };
    }
    // GIF through giflib, which says where a damaged file goes wrong.
    if (looks_like_gif(bytes)) {
        Picture picture = decode_gif(bytes, kMaxPicturePixels);
        if (rows_decoded)
            rows_decoded(picture, 0, picture.height());
        const int width = picture.width(), height = picture.height();
        return { std::move(picture), width, height };
    }
    check_container(bytes, kMaxPicturePixels);
    Picture picture = decode_with_qt(bytes, kMaxPicturePixels);
    if (rows_decoded)
        rows_decoded(picture, 0, picture.height());
    const int width = picture.width(), height = picture.height();
    return { std::move(picture), width, height };
}

} // namespace

Picture decode_picture(const QByteArray& bytes, const RowsDecoded& rows_decoded)
{
    return decode(bytes, 1, rows_decoded).picture;
}

Picture read_picture(const QString& path, const RowsDecoded& rows_decoded)
{
    return read_picture_reduced(path, 1, rows_decoded).picture;
}

DecodedPicture read_picture_reduced(
    const QString& path, int reduction, const RowsDecoded& rows_decoded)
{
    // A FIFO would block the batch for ever, and a device such as
    // /dev/zero never ends; only plain files (or links to them) are read.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw read_error(QStringLiteral("通常のファイルではありません"));
    // Opening the file ourselves keeps the reader from trying other names
    // (a missing "photo" must not quietly read "photo.png").
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw read_error(QStringLiteral("ファイルを開けません"), file.errorString());
    if (file.size() == 0)
        throw read_error(QStringLiteral("ファイルが空です"));
    // Mapping the file spares a copy of it; a device that cannot be mapped
    // is read instead.
    if (const uchar* mapped = file.map(0, file.size())) {
        const QByteArray bytes = QByteArray::fromRawData(
            reinterpret_cast<const char*>(mapped), qsizetype(file.size()));
        return decode(bytes, reduction, rows_decoded);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw read_error(QStringLiteral("ファイルを読めません"), file.errorString());
    return decode(bytes, reduction, rows_decoded);
}

} // namespace dotart
