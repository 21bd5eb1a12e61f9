#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <QFile>

#include <dlfcn.h>

#include "conversion/container_checks.h"
#include "conversion/jpeg_reader.h"
#include "conversion/picture_io.h"
#include "conversion/qt_reader.h"

namespace dotart {

namespace {

std::runtime_error read_error(const QString& text) { return std::runtime_error(text.toStdString()); }

// The Qt image-reader module, loaded on first use: the installed one beside
// the running program, else the one in the build tree. The paths are
// spelled out because dlopen's own search follows the run path of its
// caller, which under AddressSanitizer is the sanitizer's library.
QtDecodeFunction qt_decoder()
{
    static std::mutex mutex;
    static QtDecodeFunction decode = nullptr;
    const std::lock_guard lock(mutex);
    if (decode)
        return decode;
    std::vector<std::string> candidates;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        candidates.push_back((program.parent_path() / DOTART_QT_READER_INSTALLED).string());
    candidates.emplace_back(DOTART_QT_READER_BUILT);
    std::string failure;
    for (const std::string& path : candidates) {
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            decode = reinterpret_cast<QtDecodeFunction>(dlsym(module, "dotart_decode_with_qt"));
            if (decode)
                return decode;
        }
        const char* why = dlerror();
        failure = why ? why : path;
    }
    throw std::runtime_error("画像読み込みモジュールを読み込めません: " + failure);
}

// Every picture decode_jpeg does not take, through Qt's image readers.
Picture decode_with_qt(const QByteArray& bytes)
{
    check_container(bytes);
    Picture picture;
    qt_decoder()(bytes, kMaxPicturePixels, [&picture](int width, int height, int channels) {
        picture = Picture(width, height, channels);
        return picture.data();
    });
    return picture;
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
