#include "io/probe.h"

#include "core/failure.h"
#include "io/file_access.h"
#include "io/formats.h"

namespace dotart {

platform::FileBytes open_picture_file(const std::filesystem::path& path)
{
    platform::FileBytes file = map_file(path);
    if (file.size() == 0)
        fail(ErrorKind::empty_file);
    return file;
}

PictureProbe probe_picture(const std::filesystem::path& path)
{
    platform::FileBytes file = open_picture_file(path);
    PictureProbe probe = probe_bytes({ file.data(), file.size() });
    probe.file = std::move(file);
    return probe;
}

PictureProbe probe_bytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        fail(ErrorKind::empty_file);
    PictureProbe probe;
    probe.bytes = bytes;
    const PictureFormat* format = format_of(bytes);
    if (!format)
        return probe;
    if (format->orientation)
        probe.orientation = format->orientation(bytes);
    const std::optional<std::pair<int, int>> size = format->size(bytes);
    if (!size)
        return probe;
    probe.width = size->first;
    probe.height = size->second;
    // The file itself is mapped while it is read, so it counts too, and so
    // does what does not grow with the picture: the decoder's own buffers,
    // the colour counts and the palette search (about 1.5 MB measured on a
    // 1000 x 872 photograph, whose pixels take 3.5 MB).
    constexpr std::uint64_t kWorkingBytes = std::uint64_t(4) << 20;
    probe.memory = format->memory(bytes, std::uint64_t(size->first), std::uint64_t(size->second))
        + std::uint64_t(bytes.size()) + kWorkingBytes;
    return probe;
}

} // namespace dotart
