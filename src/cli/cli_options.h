#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include <dotart/batch.h>

namespace dotart::cli {

// What the command line asks for. Settings not given on the command line
// come from the settings document (unless --no-config), then the defaults.
// Paths are kept as the system gave their bytes.
struct CliOptions {
    std::vector<std::filesystem::path> inputs; // pictures and folders, as given; "-" is stdin
    std::filesystem::path output; // a folder, FILE.png, or "-" for stdout
    // What an output named `output` is, by that name: read once, where the
    // arguments are.
    OutputKind output_kind = OutputKind::png;
    std::optional<int> pixel_size;
    std::optional<int> color_reduce;
    bool auto_colours = false; // -c auto
    std::optional<double> max_error; // --max-error
    std::optional<double> brightness;
    std::optional<double> contrast;
    std::optional<double> saturation;
    EffectSet effects;
    OutputSize output_size; // --size; full unless given
    bool save_palette = false;
    Dither dither = Dither::none;
    ConversionSettings::Shrink shrink = ConversionSettings::Shrink::tent; // --shrink
    bool auto_orient = false;
    std::filesystem::path palette_file; // --palette; the adaptive palette when empty
    std::string lock_colors; // --lock-colors as typed: a palette file or RRGGBB,...; empty: none
    PaletteOrder palette_order = PaletteOrder::own; // --palette-order
    bool shared_palette = false;
    bool keep_alpha = false;
    bool fast = false; // --fast: JPEGs decoded at a reduced scale
    bool indexed = false; // --indexed: palette PNGs
    GridSettings grid; // --grid
    ConversionSettings::Animation animation = ConversionSettings::Animation::off; // --animation
    std::filesystem::path files_from; // --files-from; "-" is standard input
    bool null_separated = false; // --null
    bool recursive = false;
    bool skip_existing = false;
    std::filesystem::path report; // --report FILE
    int shard_index = 0; // --shard K/N: K (1 to N), or 0 for every input
    int shard_count = 0;
    bool effects_given = false;
    bool use_config = true;
    int jobs = 0; // 0: one per core
    int max_memory_mb = 0; // 0: half the physical memory
    bool quiet = false;
    bool verbose = false; // -v: a line for each picture converted
    bool help = false;
    bool version = false;
    bool list_palettes = false; // --palette list
};

// Thrown for anything the user typed wrong; the message is one line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name, in the usual forms: "-p8",
// "-p 8", "--pixel-size=8", "--pixel-size 8", bundled flags ("-qr"),
// options after operands, and "--" ending the options. Throws UsageError.
CliOptions parse_arguments(const std::vector<std::string>& arguments);

// The six settings: command line over `config` over the defaults, and the
// command line's own options. Reads the --palette file; throws UsageError
// when it cannot be used.
ConversionSettings resolve_settings(const CliOptions& options, const SettingsDocument& config);

// Whether the output is one file rather than a folder: "-" (standard
// output) or a name ending in .png (or, with --animation, .gif) that is not
// a folder.
bool output_is_file(const CliOptions& options);

// The pictures to convert, and where each one's output goes.
struct InputList {
    std::vector<std::filesystem::path> paths;
    // Each path's output folder in a recursive run (subfolders mirrored);
    // empty otherwise, when every output goes to the output folder.
    std::vector<std::filesystem::path> output_dirs;
};

// Files named directly, then those listed in --files-from; each folder
// among them stands for the pictures directly inside it (png, jpg, jpeg,
// bmp, gif, webp, tif, tiff, heic, heif, avif in any case) in name order, or with --recursive for
// those in its subfolders too. Then --shard keeps its share. Throws UsageError when the output
// folder or the list file is missing, or when inputs were named and none is a picture (an empty
// list is nothing to do).
InputList expand_inputs(const CliOptions& options);

// The built-in palettes, one a line: name, colour count, title, source.
std::string palette_list();

} // namespace dotart::cli
