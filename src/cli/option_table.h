#pragma once

#include <span>
#include <string>

#include <dotart/conversion_settings.h>

// Every option of dotart-cli, written once: what the parser accepts, the
// help text, the man page's OPTIONS and the bash completion are all made
// from this table.
namespace dotart::cli {

enum class OptionId {
    output,
    pixel_size,
    colors,
    max_error,
    brightness,
    contrast,
    saturation,
    effect,
    size,
    dither,
    shrink,
    auto_orient,
    save_palette,
    palette,
    lock_colors,
    palette_order,
    shared_palette,
    keep_alpha,
    fast,
    indexed,
    grid,
    animation,
    files_from,
    null_separated,
    recursive,
    skip_existing,
    report,
    shard,
    jobs,
    max_memory,
    no_config,
    quiet,
    verbose,
    help,
    version,
};

// What the shell offers after an option that takes a value.
enum class Completion { nothing, files, folders, words };

struct OptionRow {
    OptionId id;
    char short_name; // 0: none
    const char* long_name;
    const char* argument; // its placeholder, or nullptr for a flag
    const char* help; // for --help, in Japanese; "\n" starts a continuation line
    const char* manual; // for the man page, in English roff
    Completion completion = Completion::nothing;
    const char* words = ""; // the words offered, for Completion::words
    // The whole numbers it takes, as the library declares them; "{range}" in
    // `help` and `manual` stands for their words ("1～256", "1 to 256"; "1
    // 以上", "1 or more" without an upper end).
    const SettingRange<int>* range = nullptr;
};

std::span<const OptionRow> options_table();

// `text`, the row's help (`japanese`) or manual, with its range's words
// in place of "{range}".
std::string with_range(const OptionRow& option, std::string_view text, bool japanese);

// The text --help prints.
std::string help_text();

// The man page's OPTIONS section, in roff.
std::string manual_options();

// A bash completion script for dotart-cli.
std::string bash_completion();

} // namespace dotart::cli
