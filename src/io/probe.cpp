#include "io/probe.h"

#include <algorithm>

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
    // A mapped file read as rows lets its pages go behind the decoder: what
    // stays of it is about the span the decoder reads ahead.
    constexpr std::uint64_t kFileWindow = std::uint64_t(2) << 20;
    if (probe.rows_memory > 0 && file.mapped())
        probe.rows_memory
            -= std::uint64_t(file.size()) - std::min<std::uint64_t>(file.size(), kFileWindow);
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
    probe.format = format;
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
    const std::uint64_t width = std::uint64_t(size->first), height = std::uint64_t(size->second);
    const std::uint64_t fixed = std::uint64_t(bytes.size()) + kWorkingBytes;
    probe.memory = format->memory(bytes, width, height) + fixed;
    if (format->rows && format->rows_memory)
        probe.rows_memory = format->rows_memory(bytes, width, height) + fixed;
    return probe;
}

} // namespace dotart
