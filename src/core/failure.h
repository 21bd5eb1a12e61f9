#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <type_traits>

#include <dotart/error.h>

namespace dotart {

// The Error that `thrown` stands for: a Failure's own, no_memory for
// std::bad_alloc, internal (with what() as the detail) for anything else.
// `path` fills in the error's path where the thrower did not know it.
Error error_of(std::exception_ptr thrown, const std::filesystem::path& path = {});

// Throws a Failure of `kind`; the public function it passes through adds
// the path.
[[noreturn]] inline void fail(ErrorKind kind, std::string detail = {}, int system_error = 0)
{
    throw Failure(kind, std::move(detail), system_error);
}

// Runs `work` at a public function's edge: its value, or the Error it
// failed with (error_of).
template <class Work>
auto catching(const std::filesystem::path& path, Work&& work) -> Result<std::invoke_result_t<Work>>
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
            work();
            return {};
        } else {
            return work();
        }
    } catch (...) {
        return error_of(std::current_exception(), path);
    }
}

} // namespace dotart
