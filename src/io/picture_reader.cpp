/*
 * Gives callers the ways to decode a picture, from bytes or from a path, and answers questions
 * about picture files by their names. The decoding functions all end in decode_file_bytes with the
 * same pixel limit, and run inside catching so that a Failure comes back as a Result. The name
 * checks look at the extension alone and never open the file.
 */
#include <dotart/picture_io.h>

#include "core/failure.h"
#include "io/decode.h"
#include "io/formats.h"
#include "io/probe.h"

namespace dotart {

std::string lower_extension(const std::filesystem::path& path)
{
    std::string extension = utf8_of(path.extension());
    for (char& c : extension) {
        // Only ASCII capitals change; the bytes of other UTF-8 characters lie outside this range
        // and stay as they are.
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return extension;
}

bool is_picture_name(const std::filesystem::path& path)
{
    return is_picture_extension(lower_extension(path));
}

std::string_view picture_format_names()
{
    // Built on the first call and kept for the life of the program, which the returned view relies
    // on.
    static const std::string names = [] {
        std::string list;
        for (const PictureFormat* format : picture_formats()) {
            list += list.empty() ? "" : ", ";
            list += format->listed_as.empty() ? format->name : format->listed_as;
        }
        return list;
    }();
    return names;
}

bool names_gif(const std::filesystem::path& path)
{
    return lower_extension(path) == ".gif";
}

Result<Picture> decode_picture(std::span<const std::uint8_t> bytes, const RowsDecoded& rows_decoded)
{
    // There is no file to name, so the path given for errors is empty.
    return catching(
        {}, [&] { return decode_file_bytes(bytes, 1, rows_decoded, kMaxPicturePixels).picture; });
}

Result<DecodedPicture> read_picture_reduced(
    const std::filesystem::path& path, int reduction, const RowsDecoded& rows_decoded)
{
    return catching(path, [&] {
        // `file` must outlive the decoding, which reads its bytes through a span.
        const platform::FileBytes file = open_picture_file(path);
        return decode_file_bytes(
            { file.data(), file.size() }, reduction, rows_decoded, kMaxPicturePixels);
    });
}

Result<Picture> read_picture(const std::filesystem::path& path, const RowsDecoded& rows_decoded)
{
    return catching(path, [&] {
        const platform::FileBytes file = open_picture_file(path);
        return decode_file_bytes({ file.data(), file.size() }, 1, rows_decoded, kMaxPicturePixels)
            .picture;
    });
}

} // namespace dotart
