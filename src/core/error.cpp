/*
 * Turns errors into text: a fixed name per kind, an escaped form of a path, and the message a
 * Failure carries. Each Failure keeps the whole Error beside that message, so a catcher can read
 * its fields while what() gives only kind and detail.
 */
#include <dotart/error.h>

#include "core/escape.h"

namespace dotart {

const char* error_kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::not_a_file:
        return "not_a_file";
    case ErrorKind::cannot_open:
        return "cannot_open";
    case ErrorKind::cannot_read:
        return "cannot_read";
    case ErrorKind::empty_file:
        return "empty_file";
    case ErrorKind::unsupported_format:
        return "unsupported_format";
    case ErrorKind::decoder_missing:
        return "decoder_missing";
    case ErrorKind::unsupported_feature:
        return "unsupported_feature";
    case ErrorKind::truncated:
        return "truncated";
    case ErrorKind::corrupt:
        return "corrupt";
    case ErrorKind::too_large:
        return "too_large";
    case ErrorKind::no_memory:
        return "no_memory";
    case ErrorKind::cannot_write:
        return "cannot_write";
    case ErrorKind::bad_line:
        return "bad_line";
    case ErrorKind::nul_byte:
        return "nul_byte";
    case ErrorKind::no_colours:
        return "no_colours";
    case ErrorKind::too_many_colours:
        return "too_many_colours";
    case ErrorKind::bad_settings:
        return "bad_settings";
    case ErrorKind::needs_three_channels:
        return "needs_three_channels";
    case ErrorKind::same_output:
        return "same_output";
    case ErrorKind::no_grid:
        return "no_grid";
    case ErrorKind::over_memory_limit:
        return "over_memory_limit";
    // internal leaves the switch for the return below it, which also serves a value outside the
    // listed kinds, so there is a name for whatever is passed.
    case ErrorKind::internal:
        break;
    }
    return "internal";
}

std::string display_path(const std::filesystem::path& path)
{
    return escaped_for_display(utf8_of(path));
}

namespace {

std::string log_text(const Error& error)
{
    // Kind truncated with detail "row 7" gives "truncated: row 7"; the path is left out.
    std::string text = error_kind_name(error.kind);
    if (!error.detail.empty())
        text += ": " + error.detail;
    return text;
}

} // namespace

// The base is initialised before error_, so log_text reads the detail before the move takes it
// away.
Failure::Failure(Error error)
    : std::runtime_error(log_text(error))
    , error_(std::move(error))
{
}

Failure::Failure(ErrorKind kind, std::string detail, int system_error)
    : Failure(Error(kind, std::move(detail), system_error))
{
}

} // namespace dotart
