#pragma once

#include <filesystem>
#include <string>

#include <dotart/error.h>

// The one table that turns the library's errors into the user's words, in
// Japanese, for the window and the command line alike.
namespace dotart::messages {

// The words for a kind alone; every kind has some.
std::string kind_words(ErrorKind kind);

// The words for a system error (errno), with the system's own after them.
std::string system_error_words(int error);

// A whole reason: the kind's words, the library's detail and the system's
// error, with every path shown escaped (display_path).
std::string reason(const Error& error);

// "変換失敗: {input} -> {reason}": a picture that failed, as the window
// and the command line print it.
std::string failure_line(const std::filesystem::path& input, const Error& error);

} // namespace dotart::messages
