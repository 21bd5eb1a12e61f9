/*
 * Reads a list of distinct colours, in order of first appearance, from a palette file or from the
 * pixels of a picture. read_palette chooses by the file's extension: .gpl, .pal and .hex are split
 * into lines and go to the parser of that format, anything else is decoded as a picture. The
 * parsers and the picture reader all gather into Colours, which drops repeats and enforces the
 * limits on how many there may be. Failures are thrown from any depth and turned into the Result
 * by the catching call in read_palette.
 */
#include <dotart/picture_io.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/escape.h"
#include "core/failure.h"
#include "io/decode.h"
#include "io/file_access.h"
#include "io/probe.h"

namespace dotart {

namespace {

constexpr std::size_t kMaxPaletteColours = 256;
// A palette of 256 named colours is a few kilobytes; a larger file is
// refused whole, never cut.
constexpr std::size_t kMaxPaletteFileBytes = 1 << 20;

// Returns a view into `text`, not a copy, so it lasts only as long as the bytes behind it. Text of
// white space alone gives an empty view.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Line `index` (from 0) cannot be read. What the user is shown of it has
// control bytes and bytes that are not UTF-8 escaped, so a file cannot
// write to the terminal through our messages.
[[noreturn]] void bad_line(std::size_t index, std::string_view line, std::string why = {})
{
    Error error(ErrorKind::bad_line);
    error.line = int(index + 1);
    // `why` takes the place of the quoted line when there is no line to show, as when the file
    // ends too soon.
    error.detail = why.empty() ? escaped_for_display(trimmed(line)) : std::move(why);
    throw Failure(std::move(error));
}

// Collects colours in the order they first appear.
class Colours {
public:
    void add(std::uint32_t colour)
    {
        // Repeats are dropped before the limit is tested, so a file may list a known colour again
        // after 256 distinct ones; only a 257th distinct colour fails.
        if (!seen_.insert(colour).second)
            return;
        if (list_.size() == kMaxPaletteColours)
            fail(ErrorKind::too_many_colours, "more than " + std::to_string(kMaxPaletteColours));
        list_.push_back(colour);
    }

    std::vector<std::uint32_t> take()
    {
        // An empty list is an error here, so a caller that gets a list has at least one colour.
        // The list is moved out, so take is called once, at the end.
        if (list_.empty())
            fail(ErrorKind::no_colours);
        return std::move(list_);
    }

private:
    std::set<std::uint32_t> seen_;
    std::vector<std::uint32_t> list_;
};

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    constexpr std::string_view space = " \t\r\n\v\f";
    for (std::size_t at = line.find_first_not_of(space); at != std::string_view::npos;) {
        // The last field has no white space after it: find_first_of gives npos, which min turns
        // into the line's length. The search from there then finds nothing and ends the loop.
        const std::size_t end = std::min(line.find_first_of(space, at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = line.find_first_not_of(space, end);
    }
    return fields;
}

std::optional<int> number(std::string_view text, int base = 10)
{
    // from_chars accepts a minus sign but no plus, so one plus is removed first.
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be the number: "12a" stops before the end and gives nothing, as does a
    // value too large for int.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "R G B" as three levels 0 to 255 at the start of `line`, separated by
// white space; anything after them is a name.
std::optional<std::uint32_t> three_levels(std::string_view line, bool name_allowed)
{
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 3 || (!name_allowed && fields.size() > 3))
        return std::nullopt;
    std::uint32_t colour = 0;
    for (int i = 0; i < 3; ++i) {
        const std::optional<int> level = number(fields[std::size_t(i)]);
        if (!level || *level < 0 || *level > 255)
            return std::nullopt;
        // Each level moves the earlier ones up a byte: 255, 128, 0 becomes 0xFF, 0xFF80, then
        // 0xFF8000.
        colour = (colour << 8) | std::uint32_t(*level);
    }
    return colour;
}

// `lines` must not be empty, since front() is read at once; read_text_palette always passes at
// least one line.
std::vector<std::uint32_t> read_gimp(const std::vector<std::string_view>& lines)
{
    if (trimmed(lines.front()) != "GIMP Palette")
        bad_line(0, lines.front());
    Colours colours;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = trimmed(lines[i]);
        if (line.empty() || line.starts_with('#') || line.starts_with("Name:")
            || line.starts_with("Columns:"))
            continue;
        const auto colour = three_levels(line, true);
        if (!colour)
            bad_line(i, lines[i]);
        colours.add(*colour);
    }
    return colours.take();
}

// The first three lines are the name, the version and the number of colours, so colour k stands at
// index 3 + k. Repeated colours each use up one of the promised lines, though the result holds
// them once.
std::vector<std::uint32_t> read_jasc(const std::vector<std::string_view>& lines)
{
    if (trimmed(lines.front()) != "JASC-PAL")
        bad_line(0, lines.front());
    if (lines.size() < 3 || trimmed(lines[1]) != "0100")
        bad_line(std::min<std::size_t>(1, lines.size() - 1), lines.size() > 1 ? lines[1] : "");
    const std::optional<int> count = number(trimmed(lines[2]));
    if (!count || *count < 1)
        bad_line(2, lines[2]);
    Colours colours;
    for (int k = 0; k < *count; ++k) {
        const std::size_t i = 3 + std::size_t(k);
        if (i >= lines.size() || trimmed(lines[i]).empty())
            bad_line(i, {},
                "the header promises " + std::to_string(*count) + " colours, the file has "
                    + std::to_string(k));
        const auto colour = three_levels(lines[i], false);
        if (!colour)
            bad_line(i, lines[i]);
        colours.add(*colour);
    }
    // Blank lines may follow the last colour, but further text means the count is wrong and is
    // refused.
    for (std::size_t i = 3 + std::size_t(*count); i < lines.size(); ++i) {
        if (!trimmed(lines[i]).empty())
            bad_line(i, lines[i]);
    }
    return colours.take();
}

std::vector<std::uint32_t> read_hex(const std::vector<std::string_view>& lines)
{
    Colours colours;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = trimmed(lines[i]);
        if (line.empty())
            continue;
        if (line.starts_with('#'))
            line.remove_prefix(1);
        // This also keeps out signs, which number would take, and ensures that the dereference
        // below has a value: six hex digits are at most 0xFFFFFF, which fits in an int.
        const bool hex_digits = line.size() == 6
            && line.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
        if (!hex_digits)
            bad_line(i, lines[i]);
        colours.add(std::uint32_t(*number(line, 16)));
    }
    return colours.take();
}

// Decodes at full size (reduction 1), since a reduced picture could hold blended colours. A
// picture with more than 256 distinct visible colours fails as soon as the next one is met.
std::vector<std::uint32_t> read_picture_colours(const std::filesystem::path& path)
{
    const platform::FileBytes file = open_picture_file(path);
    const Picture picture
        = decode_file_bytes({ file.data(), file.size() }, 1, {}, kMaxPicturePixels).picture;
    const int n = picture.channels();
    const bool grey = n <= 2, alpha = picture.has_alpha();
    Colours colours;
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, p += n) {
            // Alpha is the last channel, with grey or RGB alike. Only fully transparent pixels are
            // skipped, as their colour is not seen.
            if (alpha && p[n - 1] == 0)
                continue;
            const std::uint32_t r = p[0], g = grey ? p[0] : p[1], b = grey ? p[0] : p[2];
            colours.add((r << 16) | (g << 8) | b);
        }
    }
    return colours.take();
}

std::vector<std::uint32_t> read_text_palette(
    const std::filesystem::path& path, bool gimp, bool jasc)
{
    const platform::FileBytes file = map_file(path);
    // The size is tested before the bytes are searched or split into lines.
    if (file.size() > kMaxPaletteFileBytes)
        fail(ErrorKind::too_large,
            std::to_string(file.size()) + " bytes; a palette file takes at most 1 MiB");
    const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
    if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        Error nul_error(ErrorKind::nul_byte);
        nul_error.line = int(std::count(bytes.begin(), bytes.begin() + long(nul), '\n')) + 1;
        throw Failure(std::move(nul_error));
    }
    // Without this, a blank .gpl or .pal file would be reported as having a bad first line instead
    // of no colours.
    if (trimmed(bytes).empty())
        fail(ErrorKind::no_colours);
    std::vector<std::string_view> lines;
    // Whatever follows the last line feed is pushed too, even when empty, so there is always at
    // least one line. A carriage return stays at a line's end and is dropped later as white space.
    // The lines are views into `file`, so they must be parsed before it goes out of scope.
    for (std::size_t at = 0;;) {
        const std::size_t end = bytes.find('\n', at);
        lines.push_back(bytes.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    if (gimp)
        return read_gimp(lines);
    if (jasc)
        return read_jasc(lines);
    return read_hex(lines);
}

} // namespace

Result<std::vector<std::uint32_t>> read_palette(const std::filesystem::path& path)
{
    return catching(path, [&] {
        std::string suffix = utf8_of(path.extension());
        // Only A to Z are lowered, so the match does not depend on the locale; ".GPL" is read as
        // ".gpl".
        std::transform(suffix.begin(), suffix.end(), suffix.begin(),
            [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        if (suffix != ".gpl" && suffix != ".pal" && suffix != ".hex")
            return read_picture_colours(path);
        // With both flags false, the suffix is ".hex".
        return read_text_palette(path, suffix == ".gpl", suffix == ".pal");
    });
}

} // namespace dotart
