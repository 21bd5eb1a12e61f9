#include "io/atomic_write.h"

#include "core/failure.h"
#include "platform/files.h"

namespace dotart {

void write_atomically(
    const std::filesystem::path& path, const std::function<void(const WriteBytes&)>& fill)
{
    // A write failure names the output, so that it never reads like a
    // picture that could not be read.
    const auto check = [&path](int error) {
        if (error != 0) {
            Error failure(ErrorKind::cannot_write, {}, error);
            failure.path = path;
            throw Failure(std::move(failure));
        }
    };
    platform::FileWriter file(path);
    check(file.open());
    fill([&](const void* data, std::size_t size) { check(file.write(data, size)); });
    check(file.commit());
}

} // namespace dotart
