/*
 * Turns the command line into a checked CliOptions, lays that over the stored configuration to get
 * ConversionSettings, and works out which pictures a run reads and which folder each result goes
 * to. parse_arguments lets getopt_long split the arguments by the option table, hands each option
 * to take, and checks combinations once all of them are in. resolve_settings opens palette files,
 * and expand_inputs walks folders and list files, so both touch the disk after parsing.
 * expand_inputs needs output_kind, which parse_arguments fills in last, because output_is_file
 * reads it. Unusable input leaves as a UsageError carrying the message for the user.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include <getopt.h>

#include "cli/option_table.h"
#include "messages/error_words.h"
#include <dotart/effects.h>
#include <dotart/named_palettes.h>
#include <dotart/picture_io.h>

namespace dotart::cli {

namespace {

// The text with every full-width digit (as the window's manual entry takes
// them) as an ASCII digit.
std::string ascii_digits(std::string_view text)
{
    std::string plain;
    // Works on bytes and needs three of them for a match, so a sequence cut off at the end of the
    // text is copied as it stands. For example EF BC 93 becomes '0' + (0x93 - 0x90) = '3', and the
    // extra step of 2 skips its remaining bytes.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // U+FF10..U+FF19 are EF BC 90..99 in UTF-8.
        if (i + 2 < text.size() && std::uint8_t(text[i]) == 0xEF
            && std::uint8_t(text[i + 1]) == 0xBC && std::uint8_t(text[i + 2]) >= 0x90
            && std::uint8_t(text[i + 2]) <= 0x99) {
            plain += char('0' + (std::uint8_t(text[i + 2]) - 0x90));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// Text as typed, made fit for a message by the same route as a path; the error messages here quote
// the user's values through it.
std::string shown(std::string_view text)
{
    return display_path(path_from_utf8(text));
}

std::string option_name(const OptionRow& option)
{
    return std::string("--") + option.long_name;
}

// Declared ahead because the range overload below calls it before its definition.
int parse_int(const OptionRow& option, std::string_view text, int low, int high);

int parse_int(const OptionRow& option, std::string_view text, SettingRange<int> range)
{
    return parse_int(option, text, range.low, range.high);
}

// Both bounds are allowed values. The whole text must be the number: from_chars stops at the first
// byte it cannot use, so "12px" ends early and is refused, as are an empty text, a leading "+" and
// a value too large for int.
int parse_int(const OptionRow& option, std::string_view text, int low, int high)
{
    const std::string bytes = ascii_digits(text);
    int value = 0;
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (error != std::errc() || end != bytes.data() + bytes.size() || value < low || value > high)
        throw UsageError(option_name(option) + " には " + std::to_string(low) + "～"
            + std::to_string(high) + " の整数を指定してください（指定値: " + shown(text) + "）");
    return value;
}

// Reads a decimal number that must fill the whole text. from_chars also accepts "inf" and "nan",
// so finiteness is tested before the range.
double parse_factor(const OptionRow& option, std::string_view text)
{
    const std::string bytes = ascii_digits(text);
    double value = 0;
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (error != std::errc() || end != bytes.data() + bytes.size() || !std::isfinite(value)
        || !kToneRange.contains(value))
        throw UsageError(option_name(option)
            + " には 0 以上の数値を指定してください（指定値: " + shown(text) + "）");
    return value;
}

// "auto", or a cell size: "W" for square cells or "WxH", each side in
// kGridCellRange and not necessarily whole.
GridSettings parse_grid(const OptionRow& option, std::string_view text)
{
    // The word is compared before anything is parsed, so the numbers below need no case for it.
    if (text == "auto")
        return { GridSettings::Kind::find };
    const std::string bytes = ascii_digits(text);
    const std::size_t x = bytes.find_first_of("xX");
    // Reads one side from the part given to it, but quotes the whole typed text on failure. An
    // empty part fails too, so "8x" and "x8" are refused.
    const auto side = [&](std::string_view part) {
        double value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size()
            || !kGridCellRange.contains(value))
            throw UsageError(option_name(option)
                + " には auto か、セルの大きさ W または WxH（1～65536、小数可）を指定してください"
                  "（指定値: "
                + shown(text) + "）");
        return value;
    };
    // The view points into `bytes`, which has to stay alive and unchanged while the sides are
    // read. With "8x6.5", x is 1, so the width is read from "8" and the height from "6.5"; with
    // "8" there is no x, substr takes everything and the height copies the width.
    const std::string_view all(bytes);
    const double width = side(all.substr(0, x));
    const double height = x == std::string::npos ? width : side(all.substr(x + 1));
    return { GridSettings::Kind::fixed, width, height };
}

// Reads K/N into a share number counted from 1 and the number of shares. A shard_count of 0
// elsewhere means that no share was asked for, which is why N starts at 1.
void parse_shard(const OptionRow& option, const std::string& shard, CliOptions& options)
{
    const std::size_t slash = shard.find('/');
    try {
        // The empty message is never shown: the handler below replaces this error, and those of
        // parse_int, with one that explains the whole form.
        if (slash == std::string::npos)
            throw UsageError("");
        // N is read first because it is the upper bound for K: "3/2" fails on the second call,
        // since 3 lies outside 1 to 2.
        options.shard_count = parse_int(option, shard.substr(slash + 1), 1, 1 << 30);
        options.shard_index = parse_int(option, shard.substr(0, slash), 1, options.shard_count);
    } catch (const UsageError&) {
        throw UsageError(
            "--shard は K/N（1 ≤ K ≤ N）の形で指定してください（指定値: " + shown(shard) + "）");
    }
}

// One of `words` as typed, or a usage error naming them all.
template <class Value, std::size_t N>
Value parse_word(const OptionRow& option, const std::string& value,
    const std::pair<const char*, Value> (&words)[N], const char* listed)
{
    // The comparison is exact, so case matters, and words may share a meaning. `listed` is written
    // by hand for the message and has to be kept in step with the table.
    for (const auto& [word, meaning] : words) {
        if (value == word)
            return meaning;
    }
    throw UsageError(option_name(option) + " には " + listed
        + " のどれかを指定してください（指定値: " + shown(value) + "）");
}

Dither parse_dither(const OptionRow& option, const std::string& value)
{
    // "ordered" and "bayer4" are two spellings of one value; the message shows the second in
    // brackets after the first.
    static constexpr std::pair<const char*, Dither> kWords[]
        = { { "none", Dither::none }, { "ordered", Dither::ordered }, { "bayer4", Dither::ordered },
              { "bayer2", Dither::bayer2 }, { "bayer8", Dither::bayer8 },
              { "floyd-steinberg", Dither::floyd_steinberg }, { "atkinson", Dither::atkinson } };
    return parse_word(option, value, kWords,
        "none、ordered（bayer4）、bayer2、bayer8、floyd-steinberg、atkinson");
}

ConversionSettings::Animation parse_animation(const OptionRow& option, const std::string& value)
{
    using Animation = ConversionSettings::Animation;
    static constexpr std::pair<const char*, Animation> kWords[]
        = { { "gif", Animation::gif }, { "apng", Animation::apng }, { "auto", Animation::follow } };
    return parse_word(option, value, kWords, "gif、apng、auto");
}

ConversionSettings::Shrink parse_shrink(const OptionRow& option, const std::string& value)
{
    using Shrink = ConversionSettings::Shrink;
    static constexpr std::pair<const char*, Shrink> kWords[]
        = { { "tent", Shrink::tent }, { "detail", Shrink::detail } };
    return parse_word(option, value, kWords, "tent、detail");
}

PaletteOrder parse_palette_order(const OptionRow& option, const std::string& value)
{
    static constexpr std::pair<const char*, PaletteOrder> kWords[]
        = { { "ramps", PaletteOrder::ramps }, { "frequency", PaletteOrder::frequency },
              { "none", PaletteOrder::none } };
    return parse_word(option, value, kWords, "ramps、frequency、none");
}

OutputSize parse_size(const OptionRow& option, const std::string& value)
{
    // The two words are tried first; anything else has to be a whole number in the option's own
    // range. That range is dereferenced unchecked, so the table row of this option must have one.
    if (value == "full")
        return {};
    if (value == "small")
        return { OutputSize::Kind::small, 1 };
    return { OutputSize::Kind::scaled, parse_int(option, value, *option.range) };
}

// The field an option without a value switches on; nullptr for the others.
bool* flag_of(OptionId id, CliOptions& options)
{
    // The pointer leads into the caller's `options` and is good only as long as that object. An
    // option belongs here when giving it means setting a bool to true; no_config clears its field
    // instead and is therefore handled in take_run.
    switch (id) {
    case OptionId::auto_orient:
        return &options.auto_orient;
    case OptionId::save_palette:
        return &options.save_palette;
    case OptionId::shared_palette:
        return &options.shared_palette;
    case OptionId::keep_alpha:
        return &options.keep_alpha;
    case OptionId::fast:
        return &options.fast;
    case OptionId::indexed:
        return &options.indexed;
    case OptionId::null_separated:
        return &options.null_separated;
    case OptionId::recursive:
        return &options.recursive;
    case OptionId::skip_existing:
        return &options.skip_existing;
    case OptionId::quiet:
        return &options.quiet;
    case OptionId::verbose:
        return &options.verbose;
    case OptionId::help:
        return &options.help;
    case OptionId::version:
        return &options.version;
    default:
        return nullptr;
    }
}

// A non-empty value, or a usage error saying what the option wants.
const std::string& given(const std::string& value, const char* wanted)
{
    // Returns the very string it was given, so the result must not outlive the caller's value.
    if (value.empty())
        throw UsageError(wanted);
    return value;
}

// Takes an option that says how a picture becomes blocks (their size and
// count, the tone, the effects, the shrink) into `options`; false for any
// other.
bool take_blocks(const OptionRow& option, const std::string& value, CliOptions& options)
{
    // Each case overwrites what an earlier use of the option stored, so the last one typed counts;
    // effects are the exception and add up.
    switch (option.id) {
    case OptionId::pixel_size:
        options.pixel_size = parse_int(option, value, *option.range);
        return true;
    case OptionId::colors:
        // The two forms undo each other. "-c 16 -c auto" leaves auto_colours set and no number,
        // while "-c auto -c 16" leaves the number 16 and auto_colours false, so check_combinations
        // never sees both.
        options.auto_colours = value == "auto";
        if (!options.auto_colours)
            options.color_reduce = parse_int(option, value, *option.range);
        else
            options.color_reduce.reset();
        return true;
    case OptionId::max_error:
        options.max_error = parse_factor(option, value);
        // parse_factor has already applied kToneRange, so a value must lie in both ranges to be
        // kept.
        if (!kMaxErrorRange.contains(*options.max_error))
            throw UsageError("--max-error には 0.01～100 の数値を指定してください（指定値: "
                + shown(value) + "）");
        return true;
    case OptionId::brightness:
        options.brightness = parse_factor(option, value);
        return true;
    case OptionId::contrast:
        options.contrast = parse_factor(option, value);
        return true;
    case OptionId::saturation:
        options.saturation = parse_factor(option, value);
        return true;
    case OptionId::effect: {
        const std::optional<Effect> effect = parse_effect_or_alias(value);
        if (!effect)
            throw UsageError("不明なエフェクトです: " + shown(value));
        // Records that the option was used at all, so that resolve_settings can tell the typed
        // effects from the stored ones. The set makes a repeated effect harmless.
        options.effects_given = true;
        options.effects.insert(*effect);
        return true;
    }
    case OptionId::size:
        options.output_size = parse_size(option, value);
        return true;
    case OptionId::dither:
        options.dither = parse_dither(option, value);
        return true;
    case OptionId::shrink:
        options.shrink = parse_shrink(option, value);
        return true;
    default:
        return false;
    }
}

// Takes an option that says which colours the blocks take, how the palette
// is written, or how a grid or an animation is followed; false for any
// other.
bool take_colours(const OptionRow& option, const std::string& value, CliOptions& options)
{
    switch (option.id) {
    case OptionId::palette:
        // The bare word "list" asks for the listing, so a palette file with exactly that name has
        // to be typed with a folder, as "./list". Other values are kept as a path and looked up
        // only in resolve_settings.
        if (given(value, "--palette にはパレットファイルか名前を指定してください") == "list")
            options.list_palettes = true;
        else
            options.palette_file = path_from_utf8(value);
        return true;
    case OptionId::lock_colors:
        // Kept as typed, because whether it is a file or a list of colours is decided later, in
        // locked_colours.
        options.lock_colors
            = given(value, "--lock-colors にはパレットファイルか RRGGBB,... を指定してください");
        return true;
    case OptionId::palette_order:
        options.palette_order = parse_palette_order(option, value);
        return true;
    case OptionId::grid:
        options.grid = parse_grid(option, value);
        return true;
    case OptionId::animation:
        options.animation = parse_animation(option, value);
        return true;
    default:
        return false;
    }
}

// Takes an option that says what a run reads and writes, and how it goes.
void take_run(const OptionRow& option, const std::string& value, CliOptions& options)
{
    switch (option.id) {
    case OptionId::output:
        options.output = path_from_utf8(value);
        break;
    case OptionId::files_from:
        options.files_from = path_from_utf8(value);
        break;
    case OptionId::report:
        options.report = path_from_utf8(given(value, "--report にはファイル名を指定してください"));
        break;
    case OptionId::shard:
        parse_shard(option, value, options);
        break;
    case OptionId::jobs:
        options.jobs = parse_int(option, value, 1, 256);
        break;
    case OptionId::max_memory:
        options.max_memory_mb = parse_int(option, value, 1, 1 << 30);
        break;
    case OptionId::no_config:
        options.use_config = false;
        break;
    // An option added to the table but to none of the switches ends up here and is dropped without
    // a message.
    default: // the flags and the conversion's options, taken before
        break;
    }
}

// Takes one option and its value (empty for a flag) into `options`.
void take(const OptionRow& option, const std::string& value, CliOptions& options)
{
    // The order matters: a flag is settled by its pointer, then each group is asked in turn and
    // stops the search by returning true. take_run comes last because it does not report whether
    // it knew the option.
    if (bool* flag = flag_of(option.id, options))
        *flag = true;
    else if (!take_blocks(option, value, options) && !take_colours(option, value, options))
        take_run(option, value, options);
}

// Options that cannot go together, and the one that needs another.
void check_combinations(const CliOptions& options)
{
    // Throws at once, so only the first clash found is reported, in the order of the tests below.
    const auto cannot_combine = [](const std::string& a, const std::string& b) {
        throw UsageError(a + " と " + b + " は同時に指定できません");
    };
    // A fixed palette leaves nothing for a colour count or a shared palette to choose.
    if (!options.palette_file.empty() && options.color_reduce)
        cannot_combine("--palette", "--colors");
    if (!options.palette_file.empty() && options.shared_palette)
        cannot_combine("--palette", "--shared-palette");
    if (!options.palette_file.empty() && !options.lock_colors.empty())
        cannot_combine("--palette", "--lock-colors");
    // color_reduce is empty under -c auto, so the test of --palette against --colors above cannot
    // catch this case; it is made here, under the name the user typed.
    if (options.auto_colours) {
        // The first pair is spelled out so that the list's element type can be deduced; the braces
        // after it are converted to that type.
        for (const auto& [given, name] : { std::pair { !options.palette_file.empty(), "--palette" },
                 { options.shared_palette, "--shared-palette" },
                 { options.animation != ConversionSettings::Animation::off, "--animation" } }) {
            if (given)
                cannot_combine("-c auto", name);
        }
    }
    // No word that parse_palette_order accepts gives `own`, so a value other than `own` means the
    // option was typed. The order shows only where a palette is written, either beside the picture
    // or inside an indexed one.
    if (options.palette_order != PaletteOrder::own && !options.save_palette && !options.indexed)
        throw UsageError("--palette-order は --save-palette か --indexed と一緒に指定してください");
    if (options.max_error && !options.auto_colours)
        throw UsageError("--max-error は -c auto と一緒に指定してください");
    // One palette a run would have to wait for every frame of every animation.
    if (options.animation != ConversionSettings::Animation::off && options.shared_palette)
        cannot_combine("--animation", "--shared-palette");
    // A shared palette comes from every picture; one left out would change it.
    if (options.skip_existing && options.shared_palette)
        cannot_combine("--skip-existing", "--shared-palette");
    if (options.null_separated && options.files_from.empty())
        throw UsageError("--null は --files-from と一緒に指定してください");
    // Both would read standard input, and whichever came second would find it already used up.
    if (!options.files_from.empty() && options.files_from == "-"
        && std::count(options.inputs.begin(), options.inputs.end(), "-") > 0)
        cannot_combine("--files-from -", "入力 -");
    // From here on the output is one file or standard output, which has room for one result and no
    // folder to put others in. output_is_file looks at the disk and at output_kind, so that field
    // must be set before this function is called.
    if (output_is_file(options)) {
        const std::string out = options.output == "-" ? "-o -" : "-o FILE.png";
        for (const auto& [given, name] : { std::pair { options.skip_existing, "--skip-existing" },
                 { !options.report.empty(), "--report" }, { options.shard_count > 0, "--shard" },
                 { options.shared_palette, "--shared-palette" } }) {
            if (given)
                cannot_combine(name, out);
        }
        // Standard output gives no file name from which a palette's name could be made, and `out`
        // reads "-o -" in this branch.
        if (options.output == "-" && options.save_palette)
            cannot_combine("--save-palette", out);
        // The file's name says GIF or PNG; an --animation that says the
        // other would be overruled without a word.
        using Animation = ConversionSettings::Animation;
        const bool gif = options.output_kind == OutputKind::gif;
        if (options.output != "-" && options.animation == Animation::gif && !gif)
            cannot_combine("--animation gif", "-o FILE.png");
        if (options.animation == Animation::apng && gif)
            cannot_combine("--animation apng", "-o FILE.gif");
    }
    // The list of palettes is all that --palette list does.
    if (options.list_palettes && (!options.inputs.empty() || !options.files_from.empty()))
        cannot_combine("--palette list", "入力");
}

} // namespace

// Parses the arguments without the program's name, throwing UsageError at the first one that does
// not fit. Nothing is taken from the configuration here; fields that were not typed keep their
// defaults, so that resolve_settings can fill them in.
CliOptions parse_arguments(const std::vector<std::string>& arguments)
{
    const std::span<const OptionRow> table = options_table();
    // getopt_long's tables: a short option string and long options whose
    // values are 256 + their index in our table.
    std::string short_options = ":"; // ':' for a missing value, without getopt's own message
    std::vector<option> long_options;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const OptionRow& row = table[i];
        if (row.short_name) {
            // The option letter, followed by ':' when it takes a value: a letter o with a value
            // and a letter r without one give ":o:r".
            short_options += row.short_name;
            if (row.argument)
                short_options += ':';
        }
        // Starting at 256 keeps these values clear of the single-byte characters getopt_long
        // returns for short options, and of ':' and '?'. The row at index 3 is returned as 259,
        // and row_of subtracts 256 to find it again.
        long_options.push_back({ row.long_name, row.argument ? required_argument : no_argument,
            nullptr, 256 + int(i) });
    }
    // getopt_long finds the end of the long options by an entry that is all zeros.
    long_options.push_back({});
    // Finds the row for either kind of value: an index from 256 up, or a short option's letter.
    // The test for a positive value keeps 0, which optopt holds after an unknown long option, from
    // matching rows that have no short name.
    const auto row_of = [&](int value) -> const OptionRow* {
        if (value >= 256 && std::size_t(value - 256) < table.size())
            return &table[std::size_t(value - 256)];
        for (const OptionRow& row : table) {
            if (value > 0 && row.short_name == value)
                return &row;
        }
        return nullptr;
    };

    // getopt_long permutes its argv, so it gets copies.
    std::vector<std::string> copies { "dotart-cli" };
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `copies`, so that vector must not grow or change its
    // strings from here until the inputs are read. The null pointer at the end is what C code
    // expects of an argv.
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    CliOptions options;
    // opterr, optind, optopt and optarg are globals of the C library, so two threads must not
    // parse at the same time. Zero in opterr keeps getopt_long from printing its own messages.
    opterr = 0;
    optind = 0; // start afresh, as for a new process
    for (int got; (got = getopt_long(int(copies.size()), argv.data(), short_options.c_str(),
                       long_options.data(), nullptr))
         != -1;) {
        const std::string typed = argv[std::size_t(optind - 1)];
        // The leading ':' in short_options makes a missing value arrive as ':' rather than '?',
        // with the option's value in optopt. For a long option that value is 256 or more, which
        // row_of also understands.
        if (got == ':')
            throw UsageError((row_of(optopt) ? option_name(*row_of(optopt)) : shown(typed))
                + " には値が必要です");
        if (got == '?') {
            const OptionRow* row = row_of(optopt);
            // A long flag given a value, as in "--quiet=1", arrives as '?' with optopt naming a
            // known row. The '=' in the typed word separates it from other failures.
            if (row && !row->argument && typed.find('=') != std::string::npos)
                throw UsageError(option_name(*row) + " は値を取りません");
            // An unknown short option leaves its letter in optopt, which is quoted alone because
            // it may have been typed in a cluster; an unknown long one leaves 0, so the typed word
            // is shown whole.
            throw UsageError("不明なオプションです: "
                + (optopt > 0 && optopt < 256 ? std::string("-") + char(optopt) : shown(typed)));
        }
        // `got` is one of the values registered above, so row_of finds a row. optarg is null for a
        // flag, and a std::string must not be built from a null pointer.
        take(*row_of(got), optarg ? optarg : "", options);
    }
    // getopt_long has moved the words that are not options behind the options, keeping their
    // order, so they run from optind to the end.
    for (std::size_t i = std::size_t(optind); i < copies.size(); ++i)
        options.inputs.push_back(path_from_utf8(argv[i]));
    // Has to come before check_combinations, which reads output_kind both directly and through
    // output_is_file.
    options.output_kind = names_gif(options.output) ? OutputKind::gif : OutputKind::png;
    check_combinations(options);
    return options;
}

namespace {

// A palette's colours, each once, in their order (the NES repeats black).
std::vector<std::uint32_t> distinct_colours(const NamedPalette& palette)
{
    // Searches the result for each colour, which is cheap at a palette's size and keeps the first
    // appearance of each in place, as a sorted set would not.
    std::vector<std::uint32_t> colours;
    for (const std::uint32_t colour : palette.colours) {
        if (std::find(colours.begin(), colours.end(), colour) == colours.end())
            colours.push_back(colour);
    }
    return colours;
}

// Edits that turn `a` into `b`: insertions, deletions, substitutions.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // A single row of the usual table is kept: before step i, row[j] is the distance from the
    // first i - 1 characters of `a` to the first j of `b`. It starts as 0, 1, 2, ..., the
    // insertions needed to build `b` from nothing.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // row[j] is about to be overwritten, yet the next column needs its old value as the
            // diagonal, so it is saved first. For "ab" and "b" the row goes from 0 1 to 1 1 to 2
            // 1, and the answer is 1. Letter case costs nothing.
            const std::size_t above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1,
                diagonal + (std::tolower(a[i - 1]) == std::tolower(b[j - 1]) ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The colours of --palette: the file of that name when there is one, else
// the built-in palette of that name. Anything else is a usage error; a name
// that is neither a file's nor a palette's names the closest palettes.
std::vector<std::uint32_t> fixed_palette(const std::filesystem::path& given)
{
    std::error_code ignored;
    const NamedPalette* named = find_named_palette(utf8_of(given));
    // An existing file wins over a built-in palette of the same name. If existence cannot be
    // determined, exists returns false and the built-in one is used.
    if (named && !std::filesystem::exists(given, ignored))
        return distinct_colours(*named);
    // Only a bare word is likely to be a mistyped palette name. Something like "my.gpl" or
    // "dir/my" is taken as a path, and goes on to read_palette, whose error says why it could not
    // be used.
    const bool looks_like_a_name = !given.has_extension() && !given.has_parent_path();
    if (looks_like_a_name && !std::filesystem::exists(given, ignored)) {
        std::vector<std::pair<std::size_t, std::string_view>> by_distance;
        for (const NamedPalette& palette : named_palettes())
            by_distance.emplace_back(edit_distance(utf8_of(given), palette.name), palette.name);
        // The sort is stable, so palettes equally far from the typed name stay in the order of
        // named_palettes; at most three are then suggested.
        std::stable_sort(by_distance.begin(), by_distance.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string closest;
        for (std::size_t i = 0; i < 3 && i < by_distance.size(); ++i)
            closest += (i > 0 ? "、" : "") + std::string(by_distance[i].second);
        throw UsageError("パレットファイルも組み込みのパレットもありません: " + display_path(given)
            + "（近い名前: " + closest + "。--palette list で一覧）");
    }
    const Result<std::vector<std::uint32_t>> palette = read_palette(given);
    if (!palette)
        throw UsageError("パレットファイルを使えません: " + display_path(given) + " ("
            + messages::reason(palette.error()) + ")");
    return *palette;
}

// "RRGGBB,RRGGBB,...", each with or without "#", as 0xRRGGBB; nothing
// when `text` is not that.
std::optional<std::vector<std::uint32_t>> hex_list(std::string_view text)
{
    std::vector<std::uint32_t> colours;
    // The `<=` gives an empty text, or one ending in a comma, a final empty item, which the length
    // test refuses; "FF0000," is therefore not a list.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(',', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(at, end - at);
        if (!item.empty() && item.front() == '#')
            item.remove_prefix(1);
        std::uint32_t colour = 0;
        const auto [last, error]
            = std::from_chars(item.data(), item.data() + item.size(), colour, 16);
        // Six characters, all of them used as hexadecimal digits: "#FF8000" loses its "#" and
        // becomes 0xFF8000, while "F80" is too short and "FF80G0" stops at the G.
        if (item.size() != 6 || error != std::errc() || last != item.data() + item.size())
            return std::nullopt;
        colours.push_back(colour);
        at = end + 1;
    }
    return colours;
}

// The colours of --lock-colors, each once: the palette file of that name
// when there is one, else the typed list.
std::vector<std::uint32_t> locked_colours(const std::string& typed)
{
    const std::filesystem::path path = path_from_utf8(typed);
    std::error_code ignored;
    std::optional<std::vector<std::uint32_t>> colours;
    // An existing file is not tried as a list, even when its name would read as one.
    if (!std::filesystem::exists(path, ignored))
        colours = hex_list(typed);
    // Reached for an existing file and also for text that is neither a file nor a list; in the
    // second case read_palette fails and its reason goes into the message.
    if (!colours) {
        const Result<std::vector<std::uint32_t>> read = read_palette(path);
        if (!read)
            throw UsageError("--lock-colors のパレットファイルを使えません: " + display_path(path)
                + " (" + messages::reason(read.error()) + ")");
        colours = *read;
    }
    // Repeats are removed before resolve_settings compares the number of locked colours with the
    // colour count, so typing a colour twice does not use up two places.
    std::vector<std::uint32_t> distinct;
    for (const std::uint32_t colour : *colours) {
        if (std::find(distinct.begin(), distinct.end(), colour) == distinct.end())
            distinct.push_back(colour);
    }
    return distinct;
}

} // namespace

std::string palette_list()
{
    std::string text;
    for (const NamedPalette& palette : named_palettes()) {
        // The count is of distinct colours, the same number resolve_settings uses as the colour
        // count when the palette is chosen. The std::string copies give %s text that ends in a
        // NUL.
        char line[160];
        std::snprintf(line, sizeof line, "%-12s %3zu 色  %s（%s）\n",
            std::string(palette.name).c_str(), distinct_colours(palette).size(),
            std::string(palette.title).c_str(), std::string(palette.source).c_str());
        text += line;
    }
    return text;
}

// For the size, the colour count, the tone and the effects, a typed option wins over the stored
// value, and that over the default; the other fields come from the options alone. Throws
// UsageError when a palette cannot be used or too many colours are locked.
ConversionSettings resolve_settings(const CliOptions& options, const SettingsDocument& config)
{
    // Stands in for the configuration under --no-config, so the lookups below need no second path:
    // they find no keys and fall back to their defaults. It is a named object because `stored` is
    // only a reference to it.
    const SettingsDocument empty = SettingsDocument::object();
    const SettingsDocument& stored = options.use_config ? config : empty;
    ConversionSettings settings;
    settings.pixel_size
        = options.pixel_size.value_or(config_int(stored, "pixel_size", DEFAULT_PIXEL_SIZE));
    settings.color_reduce
        = options.color_reduce.value_or(config_int(stored, "color_reduce", DEFAULT_COLOR_REDUCE));
    settings.brightness
        = options.brightness.value_or(config_real(stored, "brightness", DEFAULT_TONE));
    settings.contrast = options.contrast.value_or(config_real(stored, "contrast", DEFAULT_TONE));
    settings.saturation
        = options.saturation.value_or(config_real(stored, "saturation", DEFAULT_TONE));
    settings.output_size = options.output_size;
    settings.save_palette = options.save_palette;
    settings.dither = options.dither;
    settings.shrink = options.shrink;
    settings.auto_orient = options.auto_orient;
    settings.shared_palette = options.shared_palette;
    settings.keep_alpha = options.keep_alpha;
    settings.fast = options.fast;
    settings.indexed = options.indexed;
    settings.grid = options.grid;
    settings.animation = options.animation;
    // Replaces a colour count that came from the configuration; a typed one cannot be present,
    // since check_combinations refuses the pair.
    if (!options.palette_file.empty()) {
        settings.palette = fixed_palette(options.palette_file);
        // The name's colour number is the palette's size.
        settings.color_reduce = int(settings.palette.size());
    }
    settings.palette_order = options.palette_order;
    // The count becomes the highest allowed one, so a number in the configuration does not limit
    // the automatic choice.
    if (options.auto_colours) {
        settings.auto_colours = true;
        settings.color_reduce = kColorReduceRange.high;
        settings.max_error = options.max_error.value_or(DEFAULT_MAX_ERROR);
    }
    // Must follow the blocks above, as the limit is the final colour count: under -c auto that is
    // the top of the range, otherwise the typed or stored number. Exactly as many locked colours
    // as the count is still allowed.
    if (!options.lock_colors.empty()) {
        settings.locked_colours = locked_colours(options.lock_colors);
        if (settings.locked_colours.size() > std::size_t(settings.color_reduce))
            throw UsageError("--lock-colors の色数（"
                + std::to_string(settings.locked_colours.size()) + "）が色数（"
                + std::to_string(settings.color_reduce) + "）を超えています");
    }
    // Typed effects replace the stored set as a whole; the two are not merged.
    settings.effects = options.effects_given
        ? options.effects
        : EffectSet::from_names(config_texts(stored, "effects"));
    return settings;
}

// Whether -o names one file (or standard output) rather than a folder. A GIF name counts only
// together with --animation, so "out.gif" alone is treated as a folder. An existing folder called
// "x.png" stays a folder, and because the disk is asked each time, the answer can change if one
// appears.
bool output_is_file(const CliOptions& options)
{
    if (options.output == "-")
        return true;
    std::error_code ignored;
    const bool gif = options.output_kind == OutputKind::gif
        && options.animation != ConversionSettings::Animation::off;
    return (lower_extension(options.output) == ".png" || gif)
        && !std::filesystem::is_directory(options.output, ignored);
}

namespace {

// The lines (or NUL-separated entries) of the list file, empty ones left out.
std::vector<std::filesystem::path> read_list(const CliOptions& options)
{
    std::string bytes;
    if (options.files_from == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
        if (std::cin.bad())
            throw UsageError("標準入力を読めません");
    } else {
        std::error_code ignored;
        std::ifstream file(options.files_from, std::ios::binary);
        // Opening a folder as a stream can succeed on Linux and fail only when read, so the kind
        // of file is checked as well as the stream.
        if (!std::filesystem::is_regular_file(options.files_from, ignored) || !file)
            throw UsageError("リストファイルを読めません: " + display_path(options.files_from));
        bytes.assign(std::istreambuf_iterator<char>(file), {});
        if (file.bad())
            throw UsageError("リストファイルを読めません: " + display_path(options.files_from));
    }
    // A list from find -print0 read line by line would run names together
    // into one path that is none of them; no file name holds a NUL.
    if (!options.null_separated && bytes.find('\0') != std::string::npos)
        throw UsageError("リストに NUL 文字があります。NUL 区切りのリスト（find "
                         "-print0 など）には --null を付けてください: "
            + display_path(options.files_from));
    std::vector<std::filesystem::path> paths;
    const char separator = options.null_separated ? '\0' : '\n';
    // Stepping past each separator makes a final newline yield one empty entry, which is skipped.
    // "a\nb\n" has 4 bytes and gives "a" at 0, "b" at 2 and an empty entry at 4; then `at` is 5
    // and the loop ends.
    for (std::size_t at = 0; at <= bytes.size();) {
        std::size_t end = bytes.find(separator, at);
        if (end == std::string::npos)
            end = bytes.size();
        std::string entry = bytes.substr(at, end - at);
        // Lists with CR LF line ends would otherwise keep the CR as part of each name. In a
        // NUL-separated list a CR is left alone, since it can belong to a file name.
        if (!options.null_separated && !entry.empty() && entry.back() == '\r')
            entry.pop_back();
        if (!entry.empty())
            paths.push_back(path_from_utf8(entry));
        at = end + 1;
    }
    return paths;
}

// The pictures in `folder` in name order (bytewise), and with `recursive`
// those in its subfolders, each subfolder where its name falls; each with
// its output folder, `output` with the same subfolders. Every entry
// counts, whatever its name's encoding: a dangling link or a FIFO with a
// picture's name gets its failure line like any picture that cannot be
// read. Entries are read as a stream, with only their names kept.
void add_folder(const std::filesystem::path& folder, const std::filesystem::path& output,
    bool recursive, InputList& list)
{
    std::error_code error;
    std::vector<std::filesystem::path> names;
    // The names are gathered first and the iterator ends with the loop, so no folder stays open
    // while its subfolders are walked. A failure part way turns the iterator into the end, hence
    // the separate test of `error` afterwards.
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error))
        names.push_back(entries->path().filename());
    // This also holds for a subfolder met on the way: one that cannot be read stops the whole
    // expansion instead of being passed over.
    if (error)
        throw UsageError("フォルダを読めません: " + display_path(folder) + " ("
            + messages::system_error_words(error.value()) + ")");
    // A folder is read in no particular order. Sorting makes the list the same on every run, which
    // the shares of --shard depend on to neither overlap nor leave gaps.
    std::sort(names.begin(), names.end(),
        [](const auto& a, const auto& b) { return a.native() < b.native(); });
    for (const std::filesystem::path& name : names) {
        const std::filesystem::path path = folder / name;
        std::error_code ignored;
        if (std::filesystem::is_directory(path, ignored)) {
            // Links to folders are not followed: they could lead in circles.
            if (recursive && !std::filesystem::is_symlink(path, ignored))
                add_folder(path, output / name, recursive, list);
        } else if (is_picture_name(name)) {
            // The two vectors run in parallel, entry i of one belonging to entry i of the other,
            // so they must grow together. With "in" and "out", the picture in/a/x.png is stored
            // with the folder out/a.
            list.paths.push_back(path);
            list.output_dirs.push_back(output);
        }
    }
}

// Refuses an output that cannot be used before any input is looked at. The folder must exist
// already; it is not created here.
void check_output(const CliOptions& options)
{
    if (options.output.empty())
        throw UsageError("出力フォルダを -o で指定してください");
    if (output_is_file(options))
        return;
    std::error_code ignored;
    // Separates a path that exists but is no folder from one that is not there, so that each gets
    // its own message.
    if (std::filesystem::exists(options.output, ignored)
        && !std::filesystem::is_directory(options.output, ignored))
        throw UsageError("出力先がフォルダではありません: " + display_path(options.output));
    if (!std::filesystem::is_directory(options.output, ignored))
        throw UsageError("出力フォルダがありません: " + display_path(options.output));
}

} // namespace

// Lists the pictures of a run: first the inputs typed, then those of the list file, with each
// folder replaced by the pictures in it. Repeated inputs are kept as often as they are given.
InputList expand_inputs(const CliOptions& options)
{
    check_output(options);
    std::vector<std::filesystem::path> inputs = options.inputs;
    if (!options.files_from.empty()) {
        std::vector<std::filesystem::path> listed = read_list(options);
        inputs.insert(inputs.end(), listed.begin(), listed.end());
    }
    InputList list;
    for (const std::filesystem::path& input : inputs) {
        std::error_code ignored;
        // "-" means standard input, so it is not looked up on disk even if a folder has that name.
        if (input != "-" && std::filesystem::is_directory(input, ignored)) {
            add_folder(input, options.output, options.recursive, list);
        } else {
            // An input named directly is taken whatever its extension; the test for picture names
            // applies only inside folders. A path that does not exist is passed on as well.
            list.paths.push_back(input);
            list.output_dirs.push_back(options.output);
        }
    }
    // An empty list is nothing to do, as for any tool fed by find; no input
    // at all is a mistake.
    if (list.paths.empty() && (options.files_from.empty() || !options.inputs.empty()))
        throw UsageError("変換する画像がありません");
    if (options.shard_count > 0) {
        InputList share;
        // Takes every shard_count-th picture, starting at the share's own place. With 7 pictures,
        // 2/3 starts at index 1 and takes 1 and 4, while 1/3 takes 0, 3 and 6. A share may come
        // out empty when there are more shares than pictures; that is no error, as the check above
        // has already been made.
        for (std::size_t i = std::size_t(options.shard_index - 1); i < list.paths.size();
             i += std::size_t(options.shard_count)) {
            share.paths.push_back(list.paths[i]);
            share.output_dirs.push_back(list.output_dirs[i]);
        }
        list = std::move(share);
    }
    // Counted after folders and lists are expanded, so a folder is accepted here if it holds a
    // single picture.
    if (output_is_file(options) && list.paths.size() > 1)
        throw UsageError("-o " + display_path(options.output)
            + " には入力を 1 つだけ指定してください（入力: " + std::to_string(list.paths.size())
            + " 個）");
    if (!output_is_file(options)) {
        // Looks at the finished list, so a "-" that came from the list file is caught too.
        for (const std::filesystem::path& path : list.paths) {
            if (path == "-")
                throw UsageError(
                    "標準入力（-）から読むときは -o FILE.png か -o - を指定してください");
        }
    }
    // Without --recursive every output goes to the output folder itself.
    if (!options.recursive)
        list.output_dirs.clear();
    return list;
}

} // namespace dotart::cli
