#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <dotart/export.h>

namespace dotart {

// What went wrong, so that a program can tell a missing file from a damaged
// one without reading prose. The library never words an error for a user;
// the programs turn each kind into the user's language from one table.
enum class ErrorKind {
    not_a_file, // a folder, FIFO or device where a file was expected
    cannot_open, // missing, or not readable: system_error says which
    cannot_read, // a read failed part way
    empty_file,
    unsupported_format,
    // the library that reads the format (libwebp, libtiff, libheif) cannot be
    // loaded, or lacks a function: detail names the library, then the loader's words
    decoder_missing,
    unsupported_feature, // a format read, using something in it we do not (detail says what)
    truncated, // the file ends before the picture does
    corrupt, // the decoder met data it cannot take; detail has its words
    too_large, // more than the library takes, or than the file could hold
    no_memory,
    cannot_write, // the output could not be written: system_error says why
    bad_line, // a line of a text file (a palette) that cannot be read
    nul_byte, // a text file with a NUL byte in `line`
    no_colours, // a palette without a colour
    too_many_colours, // a palette of more than 256 colours
    bad_settings, // conversion settings, or a picture's size, out of their range
    needs_three_channels, // channel-wise invert met a picture without exactly R, G, B
    same_output, // an earlier input of the batch writes the same output
    no_grid, // a picture asked for its cell grid shows none
    over_memory_limit, // a picture would take more memory than the batch may use
    internal,
};

// Every kind, for tables that must cover them all.
inline constexpr ErrorKind kErrorKinds[] = { ErrorKind::not_a_file, ErrorKind::cannot_open,
    ErrorKind::cannot_read, ErrorKind::empty_file, ErrorKind::unsupported_format,
    ErrorKind::decoder_missing, ErrorKind::unsupported_feature, ErrorKind::truncated,
    ErrorKind::corrupt, ErrorKind::too_large, ErrorKind::no_memory, ErrorKind::cannot_write,
    ErrorKind::bad_line, ErrorKind::nul_byte, ErrorKind::no_colours, ErrorKind::too_many_colours,
    ErrorKind::bad_settings, ErrorKind::needs_three_channels, ErrorKind::same_output,
    ErrorKind::no_grid, ErrorKind::over_memory_limit, ErrorKind::internal };

// The kind's name in the code ("truncated", "cannot_open"): stable, for logs
// and machine-read reports.
DOTART_API const char* error_kind_name(ErrorKind kind);

struct Error {
    Error() = default;
    explicit Error(ErrorKind kind, std::string detail = {}, int system_error = 0)
        : kind(kind)
        , detail(std::move(detail))
        , system_error(system_error)
    {
    }

    ErrorKind kind = ErrorKind::internal;
    std::filesystem::path path; // the file it concerns; empty when none
    // The library's own words (libjpeg's message, giflib's, zlib's), or for
    // bad_line the line as it reads; may be empty.
    std::string detail;
    int system_error = 0; // errno, where a system call failed
    int line = 0; // bad_line, nul_byte: the line, from 1
    std::filesystem::path other; // same_output: the earlier input
};

// `path` as text to show a person: valid UTF-8 as it is, control characters
// and every byte that is not part of valid UTF-8 as \xNN.
DOTART_API std::string display_path(const std::filesystem::path& path);

// A path as UTF-8 text and back, the form names take on a command line, in
// a list or settings file and in a message. POSIX: the name's bytes as they
// are (a name need not be UTF-8 there). Windows: UTF-8 to and from the
// UTF-16 of the native name.
DOTART_API std::filesystem::path path_from_utf8(std::string_view text);
DOTART_API std::string utf8_of(const std::filesystem::path& path);

// What the library throws inside itself; every public function that can
// fail catches it and returns the Error as a value. Its what() is for logs:
// the kind's name, then the detail.
class DOTART_API Failure : public std::runtime_error {
public:
    explicit Failure(Error error);
    Failure(ErrorKind kind, std::string detail, int system_error = 0);
    const Error& error() const { return error_; }

private:
    Error error_;
};

// A value or the Error that kept it from being made, in the manner of
// C++23's std::expected. value() on an error throws its Failure.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value)
        : state_(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : state_(std::in_place_index<1>, std::move(error))
    {
    }

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        check();
        return std::get<0>(state_);
    }
    const T& value() const&
    {
        check();
        return std::get<0>(state_);
    }
    T&& value() &&
    {
        check();
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Only for a result without a value.
    const Error& error() const { return std::get<1>(state_); }

private:
    void check() const
    {
        if (!has_value())
            throw Failure(error());
    }

    std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : error_(std::move(error))
        , failed_(true)
    {
    }

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const
    {
        if (failed_)
            throw Failure(error_);
    }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

} // namespace dotart
