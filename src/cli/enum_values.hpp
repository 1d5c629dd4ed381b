#pragma once
// Arguments that accept one word of a fixed list: the installation profile,
// the two setting modes, the command a completion script is for, and the
// shell. Words are matched exactly, in list order; help and completion
// scripts offer the same list. Some arguments default to the word of their
// enumeration's default value, built once per process.

#include <array>
#include <string>
#include <string_view>

#include "cli/engine/shell.hpp"
#include "cli/engine/value_parser.hpp"
#include "cli/toolchain_names.hpp"

namespace morvel::cli {

// The program a completion script completes.
enum class CompletionCommand { Morvel, Brollo };
inline constexpr std::array<std::string_view, 2> COMPLETION_COMMAND_NAMES = {"morvel", "brollo"};
std::string_view to_string(CompletionCommand c);

engine::ValueParser profile_value_parser();
engine::ValueParser self_update_mode_value_parser();
engine::ValueParser auto_install_mode_value_parser();
engine::ValueParser completion_command_value_parser();
using engine::shell_value_parser;

// Default words, one once-initialised slot per argument that has one.
const std::string& set_profile_default();             // "default"
const std::string& installer_profile_default();       // "default"
const std::string& set_auto_self_update_default();    // "enable"
const std::string& set_auto_install_default();        // "enable"
inline constexpr std::string_view COMPLETION_COMMAND_DEFAULT = "morvel";

}  // namespace morvel::cli
