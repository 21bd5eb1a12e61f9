/*
 * Walks the first directory of a TIFF structure in the byte order its first two bytes name,
 * stopping at the first Orientation entry stored as a SHORT.
 */
#include "io/exif.h"

namespace dotart {

int exif_orientation_of_tiff(Bytes tiff)
{
    const std::size_t size = tiff.size();
    if (size < 8)
        return 1;
    const bool little = starts_with(tiff, "II");
    if (!little && !starts_with(tiff, "MM"))
        return 1;
    const auto u16 = [&](std::size_t at) {
        return little ? read_le16(tiff.data() + at) : read_be16(tiff.data() + at);
    };
    const auto u32 = [&](std::size_t at) {
        return little ? read_le32(tiff.data() + at) : read_be32(tiff.data() + at);
    };
    const std::size_t directory = u32(4);
    // Since size is at least 8, the subtraction cannot wrap, and the two-byte entry count read
    // next stays inside the data.
    if (directory < 8 || directory > size - 2)
        return 1;
    const unsigned entries = u16(directory);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + std::size_t(i) * 12;
        if (entry + 12 > size)
            return 1;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) { // Orientation, SHORT
            // A SHORT fits in the entry's own value field, so it is read at offset 8 directly.
            const unsigned value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

} // namespace dotart
