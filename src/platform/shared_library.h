#pragma once

#include <memory>
#include <string>

// A shared library opened when first needed rather than at start-up, for a
// decoder that only some pictures need (its start-up cost is paid by them).
namespace dotart::platform {

class SharedLibrary {
public:
    SharedLibrary();
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&&) noexcept;
    SharedLibrary& operator=(SharedLibrary&&) noexcept;

    // Opens the library of file name `name` where the system looks for
    // libraries; on failure the result is empty and `error` says why, in the
    // system's words, without the name before them.
    static SharedLibrary open(const char* name, std::string& error);

    explicit operator bool() const { return handle_ != nullptr; }

    // The address of the function or object `name`, or nullptr.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

} // namespace dotart::platform
