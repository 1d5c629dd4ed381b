#pragma once
// The manager's root command: -v, -q, the "+toolchain" positional, the
// seventeen subcommands, the texts of its help and version output, and the
// record one parse fills.

#include <optional>
#include <string>
#include <vector>

#include "cli/engine/command.hpp"
#include "cli/engine/error.hpp"
#include "cli/morvel_subcmd.hpp"
#include "cli/toolchain_names.hpp"

namespace morvel::cli {

struct Morvel {
  bool verbose = false;
  bool quiet = false;
  // The "+toolchain" override, without its '+'.
  std::optional<toolchain::ResolvableToolchainName> plus_toolchain;
  std::optional<MorvelSubcmd> subcmd;

  // Completes a command (named "morvel" by the caller) with the root's
  // arguments, subcommands, texts, version and styles.
  static engine::Command define_args(engine::Command cmd);
  // A new "morvel" command passed through define_args.
  static engine::Command command();
};

namespace morvel_mode {
// Parses the whole argument list (argument 0 is the program) into a Morvel
// record. Errors come back completed, ready to print; an extraction error is
// completed against a freshly built root command. `term_width` sets the
// width help and errors are wrapped to.
std::expected<Morvel, engine::ParseError> parse_args(const std::vector<std::string>& args,
                                                     std::optional<std::size_t> term_width = std::nullopt);
}  // namespace morvel_mode

}  // namespace morvel::cli
