#include "platform/shared_library.h"

#include <utility>

#include <dlfcn.h>

namespace dotart::platform {

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        ::dlclose(handle_);
}

SharedLibrary SharedLibrary::open(const char* name, std::string& error)
{
    SharedLibrary library;
    // Its symbols stay its own: nothing else in the process binds to them.
    library.handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle_) {
        const char* why = ::dlerror();
        error = why ? why : name;
    }
    return library;
}

void* SharedLibrary::symbol(const char* name) const
{
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

} // namespace dotart::platform
