/*
 * Makes bytes of unknown encoding displayable by walking them one UTF-8 sequence at a time.
 * utf8_length judges the sequence at the current position, and its result decides whether
 * escaped_for_display copies it whole or hands its bytes to append_escaped.
 */
#include "core/escape.h"

#include <cstdint>
#include <cstdio>

namespace dotart {

namespace {

// The length of the valid UTF-8 sequence that starts at `at`, or 0: the
// shortest form only, no surrogates, nothing past U+10FFFF.
std::size_t utf8_length(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return std::uint8_t(s[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length;
    std::uint32_t code;
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only start overlong two-byte forms, and F5 upwards would pass U+10FFFF, so
    // none of them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07;
    else
        return 0;
    if (at + length > s.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 80 decodes to 0 and is refused as overlong, while E2 82 AC gives 0x20AC and passes.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

void append_escaped(std::string& out, std::uint8_t byte)
{
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

} // namespace

std::string escaped_for_display(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_length(bytes, i);
        const std::uint8_t lead = std::uint8_t(bytes[i]);
        // C1 controls are U+0080 to U+009F: C2 80 to C2 9F in UTF-8.
        const bool c1 = length == 2 && lead == 0xC2 && std::uint8_t(bytes[i + 1]) < 0xA0;
        if (length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F)) || c1) {
            // An invalid sequence gives up only its first byte, so decoding resumes at the very
            // next one: E2 82 41 becomes \xE2\x82A.
            const std::size_t count = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < count; ++k)
                append_escaped(out, std::uint8_t(bytes[i + k]));
            i += count;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace dotart
