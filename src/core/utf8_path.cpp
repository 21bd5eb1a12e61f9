#include <dotart/error.h>

namespace dotart {

// char8_t is what tells the standard library that text is UTF-8: a plain
// char string would be read in Windows' ANSI code page.
std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace dotart
