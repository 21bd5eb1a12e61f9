#include "platform/shared_library.h"

#include <utility>

// What the loaders of every system share; shared_library_*.cpp open, look
// up and close.
namespace dotart::platform {

SharedLibrary::SharedLibrary() = default;

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    std::swap(handle_, other.handle_);
    return *this;
}

} // namespace dotart::platform
