// `run`: a command with a toolchain's environment; `which`: the binary a
// tool name runs in a toolchain.

#include <fmt/format.h>

#include "cli/commands/commands.hpp"
#include "cli/commands/output.hpp"
#include "command/run.hpp"
#include "errors/text.hpp"
#include "local/active.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::commands {

Result<int> run(config::Cfg& cfg, const toolchain::ResolvableLocalToolchainName& toolchain,
                const std::vector<std::string>& command, local::InstallIfMissing install) {
  if (command.empty()) return std::unexpected(Error::msg("no command given to run"));
  auto host = TRY(cfg.default_host_tuple());
  auto name = TRY(toolchain.resolve(host));
  // Only an explicit --install installs here, whatever the auto-install
  // setting says: `run` names its toolchain on purpose.
  auto [tc, status] = TRY(local::toolchain_and_update_hash(cfg, std::move(name), install));
  auto cmd = TRY(tc.command(command.front()));
  std::vector<std::string> args(command.begin() + 1, command.end());
  return command::run_command_for_dir(std::move(cmd), command.front(), args, cfg.process());
}

Result<int> which(config::Cfg& cfg, const ColorableTerminal& out, const std::string& command,
                  const std::optional<toolchain::ResolvableToolchainName>& toolchain) {
  std::optional<local::ActiveToolchain> named;
  if (toolchain) {
    auto host = TRY(cfg.default_host_tuple());
    named.emplace(TRY(toolchain->resolve(host)), local::ActiveSource::command_line());
  }
  auto [tc, source] = TRY(local::active_toolchain_or_install(cfg, std::move(named)));

  auto binary = tc.binary_file(command);
  if (utils::is_file(binary)) {
    auto guard = out.lock();
    TRY(put(guard, text::display(binary) + "\n"));
    return 0;
  }

  const std::string tc_name = tc.name().to_string();
  auto component = local::component_for_bin(command);
  if (!component) return std::unexpected(Error::fmt("unknown binary '{}' in toolchain '{}'", command, tc_name));
  // The hint names the toolchain unless it is the one a bare command uses.
  std::string toolchain_part = fmt::format("--toolchain {} ", tc_name);
  if (auto active = local::active_toolchain(cfg); active && *active && (*active)->first == tc.name())
    toolchain_part.clear();
  return std::unexpected(Error::fmt(
      "'{}' is not installed for the toolchain '{}'.\nhelp: run `morvel component add {}{}` to install it", command,
      tc_name, toolchain_part, *component));
}

}  // namespace morvel::cli::commands
