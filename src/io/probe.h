#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <dotart/picture.h>

#include "platform/files.h"

namespace dotart {

struct PictureFormat;

// One look at an input: its bytes, mapped once, and what its header tells,
// so that nothing after it opens the file again.
struct PictureProbe {
    platform::FileBytes file; // the mapped file; empty for bytes given
    std::span<const std::uint8_t> bytes; // the picture's bytes
    const PictureFormat* format = nullptr; // the row of io/formats.h; none when unread
    // The width and height the header claims, as stored (before any
    // orientation); 0 when the header cannot be read (decoding will say why).
    int width = 0, height = 0;
    // The EXIF orientation (1 to 8) a JPEG's APP1 or a PNG's eXIf records; 1
    // when there is none.
    int orientation = 1;
    // About how many bytes reading and converting it holds at its peak;
    // 0 when the header cannot be read.
    std::uint64_t memory = 0;
    // The same when its rows are decoded as the steps after ask for them,
    // never held whole; 0 when the format decodes its stills whole.
    std::uint64_t rows_memory = 0;
};

// The bytes of the file at exactly `path`, mapped. Throws Failure (without
// the path) when it is not a regular file, cannot be opened or read, or is
// empty.
platform::FileBytes open_picture_file(const std::filesystem::path& path);

// Opens exactly `path` and reads its header. Throws Failure (without the
// path) when the file is not a regular file, cannot be opened or read, or is
// empty; a header that cannot be read is left to the decoder.
PictureProbe probe_picture(const std::filesystem::path& path);

// The same for bytes in memory, which must outlive the probe.
PictureProbe probe_bytes(std::span<const std::uint8_t> bytes);

} // namespace dotart
