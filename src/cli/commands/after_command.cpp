// The warning the dispatcher adds after most commands when there is nothing
// to run: no toolchain installed and no default to install.

#include "cli/commands/commands.hpp"
#include "local/active.hpp"
#include "log/log.hpp"

namespace morvel::cli::commands {

Result<void> check_empty_installation(config::Cfg& cfg) {
  auto names = TRY(cfg.list_toolchains());
  if (!names.empty()) return {};
  auto default_name = TRY(local::default_toolchain(cfg));
  if (default_name) return {};
  log::warn("morvel::cli::morvel_mode", "no toolchain installed and no default toolchain set\n{}",
            "help: run 'morvel default stable' to download the latest stable release of Zarn and set it as your "
            "default toolchain.");
  return {};
}

}  // namespace morvel::cli::commands
