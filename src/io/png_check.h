#pragma once

#include <filesystem>
#include <string>

namespace dotart {

// Whether `path` holds a whole PNG of `width` x `height`: every chunk there
// with a matching CRC, up to an IEND that ends the file, and, when
// `settings_text` is given, a tEXt chunk that records exactly those
// settings (write_png). Pixels are not decoded.
bool is_complete_png(const std::filesystem::path& path, int width, int height,
    const std::string& settings_text = {});

} // namespace dotart
