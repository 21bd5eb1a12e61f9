#include "io/png_chunks.h"

#include <zlib.h>

namespace dotart {

void append_chunk(
    std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data)
{
    append_be32(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    append_be32(out, std::uint32_t(crc32(0, out.data() + start, uInt(data.size() + 4))));
}

} // namespace dotart
