#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QSize>
#include <QString>

namespace dotart {

// About how many bytes reading and converting the picture at `path` holds
// at its peak, from its header alone; nothing when the header cannot be read
// (the conversion will then fail on its own).
std::optional<std::uint64_t> conversion_memory(const QString& path);

// The width and height the header of the picture at `path` claims, as
// stored (before any orientation); nothing when it cannot be read.
std::optional<QSize> stored_size(const QString& path);

// Whether `path` holds a whole PNG of `width` x `height`: every chunk there
// with a matching CRC, up to an IEND that ends the file, and, when
// `settings_text` is given, a tEXt chunk that records exactly those
// settings (write_png). Pixels are not decoded.
bool is_complete_png(
    const QString& path, int width, int height, const std::string& settings_text = {});

} // namespace dotart
