/*
 * Builds the text of a GIMP palette from the blocks of one or more pictures and hands it to a
 * writer in one call. It counts how often each colour is used and notes the order of first
 * appearance, adds the layout's extra colours, sorts the list and prints one line a colour.
 * write_palette runs this inside an atomic write to a path.
 */
#include <dotart/picture_io.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "io/palette_file.h"

#include "core/failure.h"
#include "core/palette_order.h"
#include "io/file_access.h"
#include "platform/platform.h"

namespace dotart {

void encode_palette_to(const std::string& name, const std::vector<const BlockPicture*>& pictures,
    const WriteBytes& write, const PaletteLayout& layout)
{
    // How many blocks show each colour, and where each first appears; all
    // pixels of `small` are blocks.
    std::map<std::uint32_t, std::uint64_t> uses;
    std::map<std::uint32_t, std::size_t> first;
    // The counts run on across the pictures, so a colour shown in two of them gets one entry with
    // the sum.
    for (const BlockPicture* blocks : pictures) {
        const Picture& small = blocks->small;
        const int n = small.channels();
        for (int y = 0; y < small.height(); ++y) {
            const std::uint8_t* p = small.row(y);
            for (int x = 0; x < small.width(); ++x, p += n) {
                // Only a block with alpha 0 is left out; a partly transparent one counts by its
                // RGB alone. The pictures must have 3 or 4 channels, because p[0] to p[2] are read
                // as red, green and blue.
                if (n != 4 || p[3] != 0) {
                    const std::uint32_t colour
                        = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
                    ++uses[colour];
                    // emplace does nothing for a colour already there, so each keeps its first
                    // position: 0 for the first colour met, 1 for the next new one.
                    first.emplace(colour, first.size());
                }
            }
        }
    }
    for (const std::uint32_t colour : layout.also) {
        // A colour the pictures already show keeps its count; a new one is listed with 0 uses,
        // after those met in the pictures.
        if (uses.emplace(colour, 0).second)
            first.emplace(colour, first.size());
    }
    std::vector<ListedColour> colours;
    for (const auto& [colour, count] : uses)
        colours.push_back({ colour, count, first[colour] });
    // Most used first by default; equal counts in colour order, so the file never varies.
    order_palette(colours, layout.order, PaletteOrder::frequency);

    std::string text;
    for (const std::string& line : { std::string("GIMP Palette"), "Name: " + name,
             std::string("Columns: 0"), std::string("#") })
        (text += line) += platform::kLineEnd;
    for (const auto& [colour, count, at] : colours) {
        char line[64];
        // 0xFF8000 used 12 times gives "255 128   0", a tab and "#ff8000 (12)". Even a 20-digit
        // count makes 42 characters, which fit in the buffer.
        std::snprintf(line, sizeof line, "%3u %3u %3u\t#%06x (%llu)", colour >> 16,
            (colour >> 8) & 0xFF, colour & 0xFF, colour, static_cast<unsigned long long>(count));
        (text += line) += platform::kLineEnd;
    }
    write(text.data(), text.size());
}

Result<void> write_palette(const std::filesystem::path& path, const std::string& name,
    const std::vector<const BlockPicture*>& pictures, const PaletteLayout& layout)
{
    return catching(path, [&] {
        write_atomically(path,
            [&](const WriteBytes& write) { encode_palette_to(name, pictures, write, layout); });
    });
}

} // namespace dotart
