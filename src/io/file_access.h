#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "platform/files.h"

// Files by their exact path, with failures as the library's errors.
namespace dotart {

// The whole file at exactly `path`, mapped. Throws Failure (without the
// path): not_a_file, cannot_open or cannot_read, with errno.
platform::FileBytes map_file(const std::filesystem::path& path);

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
