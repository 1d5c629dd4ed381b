#pragma once
// Pieces the manager's and the installer's definitions share: flags, the
// argument groups every record declares, the help texts of toolchain
// arguments and the notes that several after-help texts end with.

#include <initializer_list>
#include <string>
#include <string_view>

#include "cli/engine/command.hpp"

namespace morvel::cli::defs {

// A flag: true when given, false otherwise. Its value name is the id in
// capitals (never shown: a flag takes no value). `short_form` 0: none.
engine::Arg flag(std::string_view id, std::string_view long_form, std::string_view help, char short_form = 0);

// The group named after a record or variant. Such groups allow several
// members and require none: they name the record's arguments, nothing more.
engine::Command with_group(engine::Command cmd, std::string_view id, std::initializer_list<std::string_view> members = {});

// Help of arguments that take an official toolchain description only.
inline constexpr std::string_view OFFICIAL_TOOLCHAIN_HELP =
    "Toolchain name, such as 'stable', 'nightly', or '1.8.0'. For more information see `morvel help toolchain`";
// Help of arguments that also take a custom toolchain name.
inline constexpr std::string_view RESOLVABLE_TOOLCHAIN_HELP =
    "Toolchain name, such as 'stable', 'nightly', '1.8.0', or a custom toolchain name. For more information see "
    "`morvel help toolchain`";
// "Install toolchains that require an emulator. See <wiki page>"
std::string force_non_host_help();
// The note on installation's environment variables that ends the
// discussions of `toolchain install` and `update`; no line break at its end.
std::string environment_variables_note();

}  // namespace morvel::cli::defs
