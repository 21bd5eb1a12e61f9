#include "io/png_check.h"

#include <cstdint>
#include <cstring>

#include <zlib.h>

#include <dotart/picture_io.h>

#include "io/png_chunks.h"
#include "platform/files.h"

namespace dotart {

bool is_complete_png(
    const std::filesystem::path& path, int width, int height, const std::string& settings_text)
{
    const std::string wanted = settings_text.empty()
        ? std::string()
        : std::string(kSettingsKeyword) + '\0' + settings_text;
    bool settings_found = settings_text.empty();
    platform::FileBytes file;
    int ignored = 0;
    if (platform::FileBytes::open(path, file, ignored) != platform::FileStatus::ok)
        return false;
    const unsigned char* data = file.data();
    const std::size_t size = file.size();
    if (!starts_with({ data, size }, kPngSignature))
        return false;
    const auto be32 = [&](std::size_t at) { return read_be32(data + at); };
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
