#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace dotart {

// Hands bytes to the file being written; throws Failure (cannot_write, with
// errno) when the system refuses them.
using WriteBytes = std::function<void(const void* data, std::size_t size)>;

// Writes the file at `path` through `fill`, under a temporary name that
// takes `path` only once everything is written and synced: a failure
// leaves no partial file and any earlier file of that name as it was.
// Throws Failure (cannot_write, with the path and errno), whatever `fill`
// threw otherwise.
void write_atomically(
    const std::filesystem::path& path, const std::function<void(const WriteBytes&)>& fill);

} // namespace dotart
