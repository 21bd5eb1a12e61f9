#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include "core/failure.h"
#include "io/container_checks.h"
#include "io/qt_reader.h"

namespace dotart {

namespace {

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

thread_local std::vector<std::string>* gathered_warnings = nullptr;
// Set once, before our handler is installed; read by any thread that logs.
std::atomic<QtMessageHandler> earlier_handler = nullptr;

void gather_or_pass(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (gathered_warnings && (type == QtWarningMsg || type == QtInfoMsg)) {
        gathered_warnings->push_back(message.toStdString());
        return;
    }
    if (const QtMessageHandler earlier = earlier_handler.load()) {
        earlier(type, context, message);
        return;
    }
    const QString line = qFormatLogMessage(type, context, message);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// The warning that changes pixels, if any. libpng skips an ancillary chunk
// it finds damaged (its name starts with a small letter: tEXt, gAMA, iCCP
// and the like), which changes no pixel, so such a warning is dropped, as
// are Qt's own notes (a colour profile it cannot parse, which we do not
// apply); a libpng warning about a critical chunk (IHDR, PLTE, IDAT) or
// about the data itself means the pixels cannot be trusted.
std::optional<std::string> pixel_warning(const std::vector<std::string>& warnings)
{
    static const std::string kPrefix = "libpng warning: ";
    for (const std::string& warning : warnings) {
        if (warning.rfind(kPrefix, 0) != 0)
            continue;
        const std::string text = warning.substr(kPrefix.size());
        const bool ancillary_chunk
            = text.size() > 5 && text[4] == ':' && text[0] >= 'a' && text[0] <= 'z';
        if (!ancillary_chunk)
            return warning;
    }
    return std::nullopt;
}

Picture copy_rows(const QImage& image, int channels)
{
    Picture picture(image.width(), image.height(), channels);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(picture.row(y), image.constScanLine(y), picture.stride());
    return picture;
}

} // namespace

GatheredQtWarnings::GatheredQtWarnings()
    : outer_(gathered_warnings)
{
    static std::once_flag handler_set;
    std::call_once(handler_set, [] {
        // Qt hands back the handler it had; ours passes everything else to it.
        earlier_handler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(gather_or_pass);
    });
    gathered_warnings = &warnings_;
}

GatheredQtWarnings::~GatheredQtWarnings()
{
    gathered_warnings = outer_;
}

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
    // From the first look at the header on, what the reader's library
    // warns about belongs to this picture.
    const GatheredQtWarnings gathered;
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    // Qt's readers for the other formats it knows (PPM, ICO, XPM, TGA and
    // the like) fill in what a damaged file lacks instead of failing, so a
    // broken file would come out as a made-up picture. Only formats whose
    // damage is caught here or by their reader are read.
    static const QByteArrayList kReadFormats = { "png", "jpeg", "bmp", "gif" };
    const QByteArray format = reader.format();
    if (!format.isEmpty() && !kReadFormats.contains(format))
        fail(ErrorKind::unsupported_format, format.toStdString());
    const QSize size = reader.size();
    if (size.isValid()) {
        const bool bmp = format == "bmp";
        if (const std::string fault
            = claimed_size_fault(bmp ? "BMP" : "PNG", size.width(), size.height(), bytes.size(),
                max_pixels, bmp ? kBmpPixelsPerByte : kPngPixelsPerByte);
            !fault.empty())
            fail(ErrorKind::too_large, fault);
    }

    QImage image;
    const bool read = reader.read(&image);
    const std::vector<std::string>& warnings = gathered.warnings();
    if (const std::optional<std::string> warning = pixel_warning(warnings); read && warning)
        fail(ErrorKind::corrupt, *warning);
    if (!read) {
        // The library's own words say more than Qt's summary of them.
        std::string detail = reader.errorString().toStdString();
        for (const std::string& warning : warnings)
            detail += "; " + warning;
        fail(reader.error() == QImageReader::UnsupportedFormatError ? ErrorKind::unsupported_format
                                                                    : ErrorKind::corrupt,
            detail);
    }
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        fail(ErrorKind::corrupt, "the picture has no pixels");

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
