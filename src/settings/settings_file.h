#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dotart {

// The settings document: an ordered JSON object that keeps every key it was
// loaded with, in file order, and appends keys set for the first time.
using SettingsDocument = nlohmann::ordered_json;

// Relative to the working directory, not to the program's folder.
inline constexpr const char* CONFIG_FILE = "config.json";

// Deeper documents are refused at load: the writer recurses, and a hand-made
// file nested thousands deep would otherwise crash the next save.
inline constexpr int MAX_CONFIG_DEPTH = 64;

// Reads CONFIG_FILE. A missing file gives an empty document silently; any
// other failure prints one "設定読み込みエラー: ..." line to `diagnostics`
// and gives an empty document. Never throws.
SettingsDocument load_config(std::ostream& diagnostics);
SettingsDocument load_config();

// Writes the whole document to CONFIG_FILE through a temporary file that
// replaces the old one only once it is complete, so a failed save leaves the
// previous file intact. A failure prints one "設定保存エラー: ..." line to
// `diagnostics`. Never throws.
void save_config(const SettingsDocument& config, std::ostream& diagnostics);
void save_config(const SettingsDocument& config);

// Parses the bytes of a settings file; throws std::runtime_error, with the
// reason in Japanese and the parser's own words in parentheses, on a
// byte-order mark, a NUL byte, invalid JSON or UTF-8, nesting deeper than
// MAX_CONFIG_DEPTH, a number too large for a double, or a top level that is
// not an object.
SettingsDocument parse_config(std::string_view bytes);

// The file layout: two-space indentation, one member or element per line,
// non-ASCII text as itself, reals in shortest round-trip form with a point
// or exponent, the platform's line terminator, no line break at the end.
std::string format_config(const SettingsDocument& config);

// Typed reads of the known keys. A value of the wrong JSON type, or a whole
// number that does not fit an int, counts as absent and gives the fallback.
int config_int(const SettingsDocument& config, const char* key, int fallback);
double config_real(const SettingsDocument& config, const char* key, double fallback);
// The texts of a list value, in stored order; non-text elements are skipped.
std::vector<std::string> config_texts(const SettingsDocument& config, const char* key);

} // namespace dotart
