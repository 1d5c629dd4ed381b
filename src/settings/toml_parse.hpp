#pragma once
// The one entry to the TOML reader for every file the program parses
// (settings, toolchain files, channel manifests, component configurations).
//
// The reader descends recursively into dotted keys and table headers, one
// level per segment, and limits only arrays and inline tables. A file of a
// few hundred kilobytes holding one key of 100,000 segments therefore runs
// the stack out. Such files can come from anywhere (a cloned project, a
// server), so the text is measured first and refused when it nests deeper
// than `TOML_MAX_NESTING` levels; no real file comes near that.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include <toml++/toml.h>

#include "errors/constructors.hpp"

namespace morvel::settings {

// Levels of key segments, table-header segments, inline tables and arrays
// stacked on each other.
inline constexpr std::size_t TOML_MAX_NESTING = 512;

// The reader's error ("... at line L, column C") for text that nests deeper
// than the bound, none otherwise. Text the reader will refuse for other
// reasons (an unterminated string, say) passes: the reader reports that.
std::optional<errors::TomlError> toml_nesting_error(std::string_view text);

// Checks the nesting, then parses.
std::expected<toml::table, errors::TomlError> parse_toml(std::string_view text);

}  // namespace morvel::settings
