/*
 * Finds a picture's format by trying each table row's signature test in order, then answers from
 * that row. A row may leave an optional function null, which gives the default answer: orientation
 * 1, or false for still_is_no_frame. Formats not read have their own list, which only
 * unread_format_name searches.
 */
#include "io/formats.h"

#include <string_view>

namespace dotart {

namespace {

#define DOTART_FORMAT_ADDRESS(row) &row,
constexpr const PictureFormat* kFormats[] = { DOTART_PICTURE_FORMATS(DOTART_FORMAT_ADDRESS) };
#undef DOTART_FORMAT_ADDRESS

// Formats not read, by their signatures, so that a refusal can name them:
// their usual readers fill in what a damaged file lacks, and none of them
// holds photographs.
struct Unread {
    std::string_view signature, name;
};
// ICO's signature needs its length spelled out: taken as a plain C string it would end at its
// first zero byte and be empty.
constexpr Unread kUnread[]
    = { { "P1", "PBM" }, { "P4", "PBM" }, { "P2", "PGM" }, { "P5", "PGM" }, { "P3", "PPM" },
          { "P6", "PPM" }, { "P7", "PAM" }, { "/* XPM */", "XPM" }, { { "\0\0\1\0", 4 }, "ICO" },
          { "8BPS", "PSD" }, { "#define ", "XBM" }, { "qoif", "QOI" }, { "DDS ", "DDS" } };

} // namespace

std::string_view unread_format_name(Bytes bytes)
{
    for (const Unread& unread : kUnread) {
        if (starts_with(bytes, unread.signature))
            return unread.name;
    }
    return {};
}

std::span<const PictureFormat* const> picture_formats()
{
    return kFormats;
}

bool is_picture_extension(std::string_view extension)
{
    if (extension.size() < 2 || extension.front() != '.')
        return false;
    for (const PictureFormat* format : kFormats) {
        // Extensions are separated by spaces. In ".heic .heif .avif " the first space is at 5, so
        // ".heic" is compared and the search goes on from ".heif"; the trailing space leaves an
        // empty list, which ends the loop.
        for (std::string_view list = format->extensions; !list.empty();) {
            const std::size_t space = list.find(' ');
            if (list.substr(0, space) == extension)
                return true;
            list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
        }
    }
    return false;
}

const PictureFormat* format_of(Bytes bytes)
{
    for (const PictureFormat* format : kFormats) {
        if (format->matches(bytes))
            return format;
    }
    return nullptr;
}

int exif_orientation(Bytes bytes)
{
    const PictureFormat* format = format_of(bytes);
    return format && format->orientation ? format->orientation(bytes) : 1;
}

bool still_is_no_frame(Bytes bytes)
{
    const PictureFormat* format = format_of(bytes);
    return format && format->still_is_no_frame && format->still_is_no_frame(bytes);
}

} // namespace dotart
