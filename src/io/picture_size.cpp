#include "io/picture_size.h"

#include <algorithm>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <zlib.h>

#include <dotart/picture_io.h>

#include "io/qt_reader.h"

namespace dotart {

namespace {

// The bytes a progressive JPEG's decoder keeps besides the picture: every
// component's DCT coefficients for the whole frame (64 two-byte values a
// block of 8 x 8), since each scan refines all of them. Nothing for a
// baseline JPEG, which is decoded as its rows arrive, or when no frame
// header is found.
std::uint64_t progressive_jpeg_coefficients(QFile& file)
{
    // Walk the marker segments from the start of the file to the frame
    // header (SOFn), skipping the others by their lengths.
    file.seek(2);
    for (;;) {
        const QByteArray head = file.read(4);
        if (head.size() < 4 || std::uint8_t(head[0]) != 0xFF)
            return 0;
        const int marker = std::uint8_t(head[1]);
        const int length = (std::uint8_t(head[2]) << 8) | std::uint8_t(head[3]);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (!frame) {
            if (length < 2 || !file.seek(file.pos() + length - 2))
                return 0;
            continue;
        }
        // SOF2, SOF6, SOF10 and SOF14 are the progressive frames.
        if (marker != 0xC2 && marker != 0xC6 && marker != 0xCA && marker != 0xCE)
            return 0;
        const QByteArray body = file.read(length - 2);
        if (body.size() < 6)
            return 0;
        const auto byte = [&body](int i) { return int(std::uint8_t(body[i])); };
        const std::uint64_t height = std::uint64_t(byte(1) << 8 | byte(2));
        const std::uint64_t width = std::uint64_t(byte(3) << 8 | byte(4));
        const int components = byte(5);
        if (body.size() < 6 + 3 * components)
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

std::optional<std::uint64_t> conversion_memory(const QString& path)
{
    // A FIFO would block here as it would in the reader; leave it to fail there.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&file);
    // A damaged header's warnings belong to the picture's own reading.
    const GatheredQtWarnings quiet;
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    // Bytes a pixel, from peaks measured per format (tests/test_faults.cpp
    // checks them): a JPEG is decoded straight into three bytes a pixel,
    // and a progressive one also keeps its coefficients until the last scan
    // (an 18 MP photo: 54 MB more); a GIF goes through giflib into at most
    // four; PNG and BMP pass through Qt's four-byte picture, its conversion
    // and our copy (12 MP: 7.4 and 8.8 bytes a pixel with the file). The
    // file itself is mapped while it is read, so it counts too.
    const QByteArray format = reader.format();
    const std::uint64_t pixels = std::uint64_t(size.width()) * std::uint64_t(size.height());
    const std::uint64_t per_pixel = format == "jpeg" ? 4 : format == "gif" ? 4 : 8;
    const std::uint64_t coefficients = format == "jpeg" ? progressive_jpeg_coefficients(file) : 0;
    return pixels * per_pixel + coefficients + std::uint64_t(file.size());
}

std::optional<QSize> stored_size(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QImageReader reader(path);
    const GatheredQtWarnings quiet;
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    return size;
}

bool is_complete_png(const QString& path, int width, int height, const std::string& settings_text)
{
    const std::string wanted = settings_text.empty()
        ? std::string()
        : std::string(kSettingsKeyword) + '\0' + settings_text;
    bool settings_found = settings_text.empty();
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
        if (!settings_found && std::memcmp(type, "tEXt", 4) == 0 && length == wanted.size()
            && std::memcmp(data + at + 8, wanted.data(), wanted.size()) == 0)
            settings_found = true;
        at += 12 + length;
        if (std::memcmp(type, "IEND", 4) == 0)
            return at == size && settings_found;
    }
    return false;
}

} // namespace dotart
