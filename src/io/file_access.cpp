/*
 * Turns the platform layer's status codes and errno values into thrown Failures, both for mapping
 * a whole file and for replacing one by open, write and commit in that order.
 */
#include "io/file_access.h"

#include "core/failure.h"

namespace dotart {

platform::FileBytes map_file(const std::filesystem::path& path)
{
    platform::FileBytes file;
    int error = 0;
    switch (platform::FileBytes::open(path, file, error)) {
    case platform::FileStatus::ok:
        break;
    case platform::FileStatus::not_a_file:
        fail(ErrorKind::not_a_file);
    case platform::FileStatus::cannot_open:
        fail(ErrorKind::cannot_open, {}, error);
    case platform::FileStatus::cannot_read:
        fail(ErrorKind::cannot_read, {}, error);
    }
    return file;
}

void write_atomically(
    const std::filesystem::path& path, const std::function<void(const WriteBytes&)>& fill)
{
    // A write failure names the output, so that it never reads like a
    // picture that could not be read.
    const auto check = [&path](int error) {
        if (error != 0) {
            // Built here rather than through fail, because the path must be set before the throw.
            Error failure(ErrorKind::cannot_write, {}, error);
            failure.path = path;
            throw Failure(std::move(failure));
        }
    };
    platform::FileWriter file(path);
    check(file.open());
    // Checking every chunk stops `fill` at the first refused write, and an exception from either
    // skips the commit.
    fill([&](const void* data, std::size_t size) { check(file.write(data, size)); });
    check(file.commit());
}

} // namespace dotart
