#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace dotart {

// About how many bytes reading and converting the picture at `path` holds
// at its peak, from its header alone; nothing when the header cannot be read
// (the conversion will then fail on its own).
std::optional<std::uint64_t> conversion_memory(const QString& path);

} // namespace dotart
