#pragma once
// Value parsers of the arguments that name a toolchain. Each hands the text
// to the toolchain-name grammar and turns a refusal into the parser's
// value-validation error, which names the argument and the value and ends
// with the grammar's own message. Three add logic of their own: `default`
// knows the word "none", `update` hints at `morvel self update` for "self",
// and the root's "+toolchain" wants a leading '+' and explains a mistyped
// subcommand.

#include <optional>
#include <string_view>

#include "cli/engine/value_parser.hpp"
#include "cli/toolchain_names.hpp"

namespace morvel::cli {

// The value of `default`'s TOOLCHAIN: the word none, or a name.
struct MaybeUnresolvedToolchainName {
  std::optional<toolchain::ResolvableToolchainName> name;  // none when absent

  static toolchain::NameResult<MaybeUnresolvedToolchainName> parse(std::string_view text);
  bool is_none() const { return !name; }
  bool operator==(const MaybeUnresolvedToolchainName&) const = default;
};

// PartialToolchainDesc::parse: `install`, `toolchain install`, the
// `--toolchain` of target, component and doc commands.
engine::ValueParser partial_toolchain_desc_parser();
// ResolvableToolchainName::parse: `uninstall`, `override set`, `which`.
engine::ValueParser resolvable_toolchain_name_parser();
// MaybeUnresolvedToolchainName::parse: `default`.
engine::ValueParser maybe_unresolved_toolchain_name_parser();
// CustomToolchainName::parse: `toolchain link`.
engine::ValueParser custom_toolchain_name_parser();
// Cfg::env_override_parse: `run` (a name or a toolchain directory).
engine::ValueParser resolvable_local_toolchain_name_parser();
// optional_toolchain_name_parser: the installer's `--default-toolchain`.
engine::ValueParser maybe_official_toolchain_name_parser();
// `update`'s TOOLCHAIN.
engine::ValueParser update_toolchain_value_parser();
// The root's "+toolchain" positional; yields a ResolvableToolchainName.
engine::ValueParser plus_toolchain_value_parser();

}  // namespace morvel::cli
