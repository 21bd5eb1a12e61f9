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

bool PngChunk::crc_matches() const
{
    const std::uint8_t* head = whole.data();
    return std::uint32_t(crc32(0, head + 4, uInt(data.size() + 4)))
        == read_be32(head + 8 + data.size());
}

ChunkWalk walk_chunks(Bytes png, const std::function<bool(const PngChunk&)>& visit)
{
    for (std::size_t at = kPngSignature.size();;) {
        if (png.size() < at + 12)
            return ChunkWalk::cut;
        const std::size_t length = read_be32(png.data() + at);
        if (length > png.size() - at - 12)
            return ChunkWalk::cut;
        const PngChunk chunk { { reinterpret_cast<const char*>(png.data() + at + 4), 4 },
            png.subspan(at + 8, length), png.subspan(at, length + 12) };
        if (!visit(chunk))
            return ChunkWalk::stopped;
        if (chunk.type == "IEND")
            return ChunkWalk::ended;
        at += length + 12;
    }
}

} // namespace dotart
