#include "platform/shared_library.h"

#include <utility>

#include <windows.h>

namespace dotart::platform {

namespace {

std::string last_error_words()
{
    const DWORD code = ::GetLastError();
    char* words = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<char*>(&words),
        0, nullptr);
    std::string text = "error " + std::to_string(code);
    if (length > 0 && words) {
        std::string said(words, length);
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
            said.pop_back();
        text += " (" + said + ")";
    }
    ::LocalFree(words);
    return text;
}

} // namespace

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        ::FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary SharedLibrary::open(const char* name, std::string& error)
{
    SharedLibrary library;
    // Beside the program and in the system's folder only, never the working
    // directory, where a picture folder could hold a DLL of the same name;
    // the library's own dependencies are looked for the same way.
    library.handle_ = ::LoadLibraryExA(
        name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library.handle_)
        error = last_error_words();
    return library;
}

void* SharedLibrary::symbol(const char* name) const
{
    return handle_ ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name))
                   : nullptr;
}

} // namespace dotart::platform
