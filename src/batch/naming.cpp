/*
 * Turns paths and settings into text: the names of output files, and one line of key=value pairs
 * that records a conversion's settings. The file name carries only the pixel size, colour count
 * and output size, while the settings line also covers tone, effects, palettes, grid and the rest.
 * The small helpers between them each render one kind of value without spaces, since a space
 * separates the pairs.
 */
#include <dotart/batch.h>

#include <dotart/picture_io.h>

#include <algorithm>
#include <cctype>

#include <charconv>
#include <cstdio>

#include <zlib.h>

namespace dotart {

// Only the last extension goes: "a.tar.gz" gives "a.tar". A name whose only dots lead it, such as
// ".png" or "..png", is kept whole, so the stem is not left empty or made of dots alone.
std::string stem_of(const std::filesystem::path& path)
{
    const std::string name = utf8_of(path.filename());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    if (name.find_first_not_of('.') < dot)
        return name.substr(0, dot);
    return name;
}

// "cat.jpg" at pixel size 8, 16 colours and scale 4 becomes "cat_pixelated_8_16_x4.png". A
// full-size output gets no size suffix. The extension is ".png" whatever the input's was.
std::filesystem::path output_file_name(
    const std::filesystem::path& input_path, int pixel_size, int color_reduce, OutputSize size)
{
    std::string name = stem_of(input_path) + "_pixelated_" + std::to_string(pixel_size) + "_"
        + std::to_string(color_reduce);
    if (size.kind == OutputSize::Kind::small)
        name += "_small";
    else if (size.kind == OutputSize::Kind::scaled)
        name += "_x" + std::to_string(size.scale);
    return path_from_utf8(name + ".png");
}

// The gif setting decides alone, and only follow looks at the input's name.
bool writes_gif(const ConversionSettings& settings, const std::filesystem::path& input_path)
{
    using Animation = ConversionSettings::Animation;
    if (settings.animation == Animation::gif)
        return true;
    if (settings.animation != Animation::follow)
        return false;
    return names_gif(input_path);
}

std::filesystem::path output_path(const std::filesystem::path& output_dir,
    const std::filesystem::path& input_path, int pixel_size, int color_reduce, OutputSize size)
{
    return output_dir / output_file_name(input_path, pixel_size, color_reduce, size);
}

namespace {

// The shortest text that reads back as the same double.
std::string number_text(double value)
{
    // The longest shortest-form double takes 24 characters, so the conversion cannot run out of
    // room. to_chars ignores the locale and writes no terminator, hence the length taken from
    // result.ptr.
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

std::string flag_text(bool on)
{
    return std::string(on ? "1" : "0");
}

// The effects' short names in their table's order, joined by commas.
std::string effects_text(EffectSet effects)
{
    std::string text;
    for (const EffectName& e : kEffectNames) {
        if (effects.contains(e.effect)) {
            if (!text.empty())
                text += ',';
            text += e.alias;
        }
    }
    return text.empty() ? std::string("none") : text;
}

std::string size_text(OutputSize size)
{
    // Indexed by the enum's value, so the entries must stay in the order of OutputSize::Kind.
    static const char* const kSizes[] = { "full", "small", "scaled" };
    std::string text = kSizes[int(size.kind)];
    if (size.kind == OutputSize::Kind::scaled)
        text += ':' + std::to_string(size.scale);
    return text;
}

std::string palette_text(const std::vector<std::uint32_t>& palette)
{
    if (palette.empty())
        return "adaptive";
    // The entries themselves, in order, as a count and a checksum.
    std::string entries;
    // Three bytes an entry, from bits 16 to 23 down to bits 0 to 7; anything above bit 23 is left
    // out. Reordering the same colours normally changes the checksum.
    for (const std::uint32_t colour : palette) {
        entries += char(colour >> 16);
        entries += char(colour >> 8);
        entries += char(colour);
    }
    const unsigned long crc
        = crc32(0, reinterpret_cast<const Bytef*>(entries.data()), uInt(entries.size()));
    // At most 20 digits of count, a colon, 8 hex digits and the terminator: 30 characters.
    char digits[32];
    std::snprintf(digits, sizeof digits, "%zu:%08lx", palette.size(), crc);
    return digits;
}

} // namespace

// The text serves to compare settings, so keys, their order and the spelling of values must stay
// stable: changing one makes records written before it differ from the same settings now.
std::string settings_text(const ConversionSettings& settings)
{
    std::string text;
    const auto add = [&text](const char* key, const std::string& value) {
        if (!text.empty())
            text += ' ';
        text += key;
        text += '=';
        text += value;
    };
    // Dithering measures in OKLab; the "-oklab" keeps outputs of the earlier
    // RGB dithering from passing for these.
    static const char* const kDither[] = { "none", "bayer4-oklab", "floyd-steinberg-oklab",
        "atkinson-oklab", "bayer2-oklab", "bayer8-oklab" };
    add("pixel_size", std::to_string(settings.pixel_size));
    add("color_reduce", std::to_string(settings.color_reduce));
    add("brightness", number_text(settings.brightness));
    add("contrast", number_text(settings.contrast));
    add("saturation", number_text(settings.saturation));
    add("effects", effects_text(settings.effects));
    add("size", size_text(settings.output_size));
    add("dither", kDither[int(settings.dither)]);
    add("auto_orient", flag_text(settings.auto_orient));
    add("palette", palette_text(settings.palette));
    add("shared_palette", flag_text(settings.shared_palette));
    add("keep_alpha", flag_text(settings.keep_alpha));
    add("fast", flag_text(settings.fast));
    // Added only when on, so that earlier records still match.
    if (settings.indexed)
        add("png", "indexed");
    // A fixed grid of 8 by 7.5 reads "grid=8x7.5"; with the grid off the key is absent.
    if (settings.grid.kind == GridSettings::Kind::find)
        add("grid", "auto");
    else if (settings.grid.kind == GridSettings::Kind::fixed)
        add("grid",
            number_text(settings.grid.cell_width) + 'x' + number_text(settings.grid.cell_height));
    static const char* const kAnimation[] = { "off", "gif", "apng", "follow" };
    if (settings.animation != ConversionSettings::Animation::off)
        add("animation", kAnimation[int(settings.animation)]);
    if (settings.shrink == ConversionSettings::Shrink::detail)
        add("shrink", "detail");
    // The check for empty also keeps palette_text from answering "adaptive" here.
    if (!settings.locked_colours.empty())
        add("locked", palette_text(settings.locked_colours));
    // The error bound is recorded only along with the automatic count.
    if (settings.auto_colours)
        add("colours", "auto:" + number_text(settings.max_error));
    static const char* const kOrder[] = { "own", "ramps", "frequency", "none" };
    if (settings.palette_order != PaletteOrder::own)
        add("palette_order", kOrder[int(settings.palette_order)]);
    return text;
}

} // namespace dotart
