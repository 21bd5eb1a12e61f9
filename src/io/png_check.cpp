/*
 * Checks that a file is a finished PNG of the expected size and, if asked, made with the expected
 * settings. The file is opened, its signature compared, and its chunks walked once, with the
 * verdicts gathered in variables the walk's callback shares.
 */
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
    // A tEXt chunk's data is its keyword, a zero byte and the text, so `wanted` can be compared
    // with the data as a whole.
    const std::string wanted = settings_text.empty()
        ? std::string()
        : std::string(kSettingsKeyword) + '\0' + settings_text;
    bool settings_found = settings_text.empty();
    platform::FileBytes file;
    int ignored = 0;
    if (platform::FileBytes::open(path, file, ignored) != platform::FileStatus::ok)
        return false;
    const Bytes png { file.data(), file.size() };
    if (!starts_with(png, kPngSignature))
        return false;
    bool first = true, whole = true;
    const ChunkWalk walk = walk_chunks(png, [&](const PngChunk& chunk) {
        // The first chunk must be an IHDR of 13 bytes, whose first eight are the width and height,
        // big-endian.
        whole = chunk.crc_matches()
            && (!first
                || (chunk.type == "IHDR" && chunk.data.size() == 13
                    && read_be32(chunk.data.data()) == std::uint32_t(width)
                    && read_be32(chunk.data.data() + 4) == std::uint32_t(height)));
        first = false;
        if (!settings_found && chunk.type == "tEXt"
            && std::string_view(reinterpret_cast<const char*>(chunk.data.data()), chunk.data.size())
                == wanted)
            settings_found = true;
        // Nothing may follow IEND.
        if (chunk.type == "IEND")
            whole = whole && chunk.whole.data() + chunk.whole.size() == png.data() + png.size();
        return whole;
    });
    // All three are needed: the walk must reach its end, the last chunk seen must have passed, and
    // the settings must have turned up or not been asked for.
    return walk == ChunkWalk::ended && whole && settings_found;
}

} // namespace dotart
