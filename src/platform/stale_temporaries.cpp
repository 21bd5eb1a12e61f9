// The temporary files of writers whose process died before committing, on
// systems whose temporary names carry the process (files_posix.cpp,
// files_windows.cpp).
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/file_state.h"

namespace dotart::platform {

namespace {

// The process number in a temporary name "NAME.PID-N.part", and NAME; 0
// when the name is not one. In the system's own characters.
template <class Char>
unsigned long temporary_owner(const std::basic_string<Char>& file, std::basic_string<Char>& name)
{
    const std::basic_string<Char> suffix
        = { Char('.'), Char('p'), Char('a'), Char('r'), Char('t') };
    if (file.size() <= suffix.size() || !file.ends_with(suffix))
        return 0;
    const std::basic_string<Char> stem = file.substr(0, file.size() - suffix.size());
    const std::size_t dash = stem.rfind(Char('-')), dot = stem.rfind(Char('.'), dash);
    const auto digits = [&](std::size_t from, std::size_t to) {
        return to > from
            && std::all_of(stem.begin() + std::ptrdiff_t(from), stem.begin() + std::ptrdiff_t(to),
                [](Char c) { return c >= Char('0') && c <= Char('9'); });
    };
    // A process number has at most ten digits.
    if (dash == stem.npos || dot == stem.npos || dot == 0 || !digits(dot + 1, dash)
        || !digits(dash + 1, stem.size()) || dash - dot > 11)
        return 0;
    name = stem.substr(0, dot);
    unsigned long owner = 0;
    for (std::size_t i = dot + 1; i < dash; ++i)
        owner = owner * 10 + static_cast<unsigned long>(stem[i] - Char('0'));
    return owner;
}

} // namespace

int remove_stale_temporaries(const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path& name)>& ours)
{
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::filesystem::path::string_type name;
        const unsigned long owner = temporary_owner(it->path().filename().native(), name);
        if (owner == 0 || owner == this_process() || !ours(folder / name)
            || !process_is_gone(owner))
            continue;
        std::error_code ignored;
        removed += std::filesystem::remove(it->path(), ignored) ? 1 : 0;
    }
    return removed;
}

} // namespace dotart::platform
