/*
 * Frames chunks for output in a single pass and walks those of a PNG in memory as views into its
 * bytes, so a PngChunk lasts no longer than they do.
 */
#include "io/png_chunks.h"

#include <array>
#include <cstring>

#include <zlib.h>

namespace dotart {

void write_chunk(const WriteBytes& write, std::string_view type, std::initializer_list<Bytes> parts)
{
    // The length goes out ahead of the data, so the parts are summed first; it must fit 32 bits.
    std::size_t size = 0;
    for (const Bytes part : parts)
        size += part.size();
    std::array<std::uint8_t, 8> head {};
    for (int i = 0; i < 4; ++i)
        head[std::size_t(i)] = std::uint8_t(std::uint32_t(size) >> (24 - 8 * i));
    std::memcpy(head.data() + 4, type.data(), 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    write(head.data(), head.size());
    for (const Bytes part : parts) {
        // (zlib takes a null buffer as asking for its first value, not as
        // empty; and an empty part may come without a place.)
        if (part.empty())
            continue;
        crc = crc32_z(crc, part.data(), part.size());
        write(part.data(), part.size());
    }
    std::array<std::uint8_t, 4> tail {};
    for (int i = 0; i < 4; ++i)
        tail[std::size_t(i)] = std::uint8_t(std::uint32_t(crc) >> (24 - 8 * i));
    write(tail.data(), tail.size());
}

void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, Bytes data)
{
    write_chunk(
        [&out](const void* bytes, std::size_t size) {
            const auto* from = static_cast<const std::uint8_t*>(bytes);
            // `data` must not lie in `out`, whose storage may move as it grows.
            out.insert(out.end(), from, from + size);
        },
        type, { data });
}

bool PngChunk::crc_matches() const
{
    // For 13 bytes of data, the CRC covers 17 bytes from offset 4 and is stored at offset 21.
    const std::uint8_t* head = whole.data();
    return std::uint32_t(crc32(0, head + 4, uInt(data.size() + 4)))
        == read_be32(head + 8 + data.size());
}

ChunkWalk walk_chunks(Bytes png, const std::function<bool(const PngChunk&)>& visit)
{
    for (std::size_t at = kPngSignature.size();;) {
        // Even an empty chunk takes 12 bytes: length, type and CRC.
        if (png.size() < at + 12)
            return ChunkWalk::cut;
        const std::size_t length = read_be32(png.data() + at);
        // Subtracting cannot wrap after the check above, whereas adding 12 to a huge length could
        // where size_t has 32 bits.
        if (length > png.size() - at - 12)
            return ChunkWalk::cut;
        const PngChunk chunk { { reinterpret_cast<const char*>(png.data() + at + 4), 4 },
            png.subspan(at + 8, length), png.subspan(at, length + 12) };
        // Asked before the IEND test, so a visitor that returns false on IEND gets `stopped`, not
        // `ended`.
        if (!visit(chunk))
            return ChunkWalk::stopped;
        if (chunk.type == "IEND")
            return ChunkWalk::ended;
        at += length + 12;
    }
}

} // namespace dotart
