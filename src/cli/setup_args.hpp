#pragma once
// The installer's command line ("morvel-init"): one command with twelve
// options, two of them hidden (the self-update hand-over and the testament
// dump), no positionals and no subcommands, and the record one parse fills.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/engine/command.hpp"
#include "cli/engine/error.hpp"
#include "cli/extract.hpp"
#include "cli/toolchain_names.hpp"

namespace morvel::cli {

struct MorvelInit {
  bool verbose = false;
  bool quiet = false;
  bool no_prompt = false;
  std::optional<std::string> default_host;  // as typed, not validated
  // Absent: not given; holding no description: "none".
  std::optional<toolchain::MaybeOfficialToolchainName> default_toolchain;
  toolchain::Profile profile = toolchain::Profile::Default;
  std::vector<std::string> component;  // split at commas
  std::vector<std::string> target;     // split at commas
  bool no_update_default_toolchain = false;
  bool no_modify_path = false;
  bool self_replace = false;    // hidden: finish a self update
  bool dump_testament = false;  // hidden: print the build record

  // Completes a command (named "morvel-init" by the caller).
  static engine::Command define_args(engine::Command cmd);
  static extract::Extracted<MorvelInit> from_matches(engine::ArgMatches& m);
  bool operator==(const MorvelInit&) const = default;
};

namespace setup_mode {
// Parses the whole argument list (argument 0 is the program) into a
// MorvelInit. Errors come back completed, ready to print.
std::expected<MorvelInit, engine::ParseError> parse_args(const std::vector<std::string>& args,
                                                         std::optional<std::size_t> term_width = std::nullopt);
}  // namespace setup_mode

}  // namespace morvel::cli
