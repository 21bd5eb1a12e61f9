#include "io/probe.h"

#include <algorithm>
#include <cstring>

#include <QBuffer>
#include <QImageReader>

#include "core/failure.h"
#include "io/container_checks.h"
#include "io/file_access.h"
#include "io/gif_reader.h"
#include "io/heif_reader.h"
#include "io/jpeg_reader.h"
#include "io/orientation.h"
#include "io/qt_reader.h"
#include "io/tiff_reader.h"
#include "io/webp_reader.h"

namespace dotart {

namespace {

// The bytes a progressive JPEG's decoder keeps besides the picture: every
// component's DCT coefficients for the whole frame (64 two-byte values a
// block of 8 x 8), since each scan refines all of them. Nothing for a
// baseline JPEG, which is decoded as its rows arrive, or when no frame
// header is found.
std::uint64_t progressive_jpeg_coefficients(std::span<const std::uint8_t> file)
{
    const std::uint8_t* data = file.data();
    const std::size_t size = file.size();
    // Walk the marker segments from the start of the file to the frame
    // header (SOFn), skipping the others by their lengths.
    for (std::size_t at = 2;;) {
        if (at + 4 > size || data[at] != 0xFF)
            return 0;
        const int marker = data[at + 1];
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (!frame) {
            if (length < 2)
                return 0;
            at += 2 + length;
            continue;
        }
        // SOF2, SOF6, SOF10 and SOF14 are the progressive frames.
        if (marker != 0xC2 && marker != 0xC6 && marker != 0xCA && marker != 0xCE)
            return 0;
        if (length < 8 || at + 2 + length > size)
            return 0;
        const std::uint8_t* body = data + at + 4;
        const auto byte = [body](std::size_t i) { return int(body[i]); };
        const std::uint64_t height = std::uint64_t(byte(1) << 8 | byte(2));
        const std::uint64_t width = std::uint64_t(byte(3) << 8 | byte(4));
        const int components = byte(5);
        if (length - 2 < std::size_t(6 + 3 * components))
            return 0;
        int h_max = 1, v_max = 1;
        for (int c = 0; c < components; ++c) {
            h_max = std::max(h_max, byte(7 + 3 * c) >> 4);
            v_max = std::max(v_max, byte(7 + 3 * c) & 15);
        }
        std::uint64_t bytes = 0;
        for (int c = 0; c < components; ++c) {
            const std::uint64_t h = std::uint64_t(std::max(1, byte(7 + 3 * c) >> 4));
            const std::uint64_t v = std::uint64_t(std::max(1, byte(7 + 3 * c) & 15));
            const std::uint64_t columns = (width * h + h_max - 1) / h_max;
            const std::uint64_t rows = (height * v + v_max - 1) / v_max;
            bytes += (columns + 7) / 8 * ((rows + 7) / 8) * 64 * 2;
        }
        return bytes;
    }
}

} // namespace

platform::FileBytes open_picture_file(const std::filesystem::path& path)
{
    platform::FileBytes file = map_file(path);
    if (file.size() == 0)
        fail(ErrorKind::empty_file);
    return file;
}

PictureProbe probe_picture(const std::filesystem::path& path)
{
    platform::FileBytes file = open_picture_file(path);
    PictureProbe probe = probe_bytes({ file.data(), file.size() });
    probe.file = std::move(file);
    return probe;
}

PictureProbe probe_bytes(std::span<const std::uint8_t> span)
{
    if (span.empty())
        fail(ErrorKind::empty_file);
    PictureProbe probe;
    probe.bytes = span;
    const QByteArray bytes = QByteArray::fromRawData(
        reinterpret_cast<const char*>(span.data()), qsizetype(span.size()));
    // EXIF data sits in the first 64 KiB of a JPEG; a PNG's eXIf comes
    // before its pixels.
    // (A TIFF's own directory may sit at its end.)
    // (Not copied: a view of the mapped bytes.)
    const qsizetype head
        = looks_like_tiff(span) ? bytes.size() : std::min<qsizetype>(bytes.size(), 256 * 1024);
    probe.orientation = exif_orientation(QByteArray::fromRawData(bytes.constData(), head));

    // WebP and TIFF through their own libraries; the others through Qt's
    // look at the header.
    std::optional<std::pair<int, int>> size;
    QByteArray format;
    if (looks_like_webp(span)) {
        size = webp_size(span);
        format = "webp";
    } else if (looks_like_tiff(span)) {
        size = tiff_size(span);
        format = "tiff";
    } else if (looks_like_heif(span)) {
        size = heif_size(span);
        format = "heif";
    } else {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // A damaged header's warnings belong to the picture's own reading.
        const GatheredQtWarnings quiet;
        if (const QSize qt_size = reader.size(); qt_size.isValid())
            size = std::pair { qt_size.width(), qt_size.height() };
        format = reader.format();
    }
    if (!size)
        return probe;
    probe.width = size->first;
    probe.height = size->second;
    // Bytes a pixel, from peaks measured per format (tests/test_faults.cpp
    // checks them): a JPEG is decoded straight into three bytes a pixel,
    // and a progressive one also keeps its coefficients until the last scan
    // (an 18 MP photo: 54 MB more); a GIF goes through giflib into at most
    // four; PNG and BMP pass through Qt's four-byte picture, its conversion
    // and our copy (12 MP: 7.4 and 8.8 bytes a pixel with the file); libwebp
    // decodes into ours (four at most); libtiff fills a four-byte raster that
    // we copy (eight). The file itself is mapped while it is read, so it
    // counts too.
    const std::uint64_t pixels = std::uint64_t(size->first) * std::uint64_t(size->second);
    const std::uint64_t per_pixel = format == "jpeg" || format == "gif" || format == "webp" ? 4 : 8;
    const std::uint64_t coefficients = format == "jpeg" ? progressive_jpeg_coefficients(span) : 0;
    probe.memory = pixels * per_pixel + coefficients + std::uint64_t(span.size());
    return probe;
}

} // namespace dotart
