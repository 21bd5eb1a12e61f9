#include "platform/shared_library.h"

#include <string>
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
        // dlerror() mostly starts with the name it was given, not always
        // (a dependency's name, or none, when the library itself was found
        // but its dependency was not or a loader audit refused it).
        const char* why = ::dlerror();
        error = why ? why : "cannot be loaded";
        const std::string named = std::string(name) + ": ";
        if (error.starts_with(named))
            error.erase(0, named.size());
    }
    return library;
}

void* SharedLibrary::symbol(const char* name) const
{
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

} // namespace dotart::platform
