// `toolchain uninstall` (and `uninstall`): removes the named toolchains in
// order, warning first when one is the default or the active toolchain.
// A linked toolchain loses only its link; the folder it points to is the
// user's and is never entered. An official toolchain is removed under its
// install lock.

#include "cli/commands/commands.hpp"
#include "install/install_lock.hpp"
#include "local/active.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::commands {

namespace {
constexpr std::string_view UNINSTALL_TARGET = "morvel::cli::morvel_mode";
}

Result<int> toolchain_remove(config::Cfg& cfg, const std::vector<toolchain::ResolvableToolchainName>& names) {
  // Both are only for the warnings: when they cannot be worked out, there
  // is nothing to warn about.
  std::optional<toolchain::ToolchainName> default_name;
  if (auto d = local::default_toolchain(cfg)) default_name = std::move(*d);
  std::optional<toolchain::LocalToolchainName> active;
  if (auto a = local::resolve_active_toolchain_with_install(cfg, false); a && *a) active = std::move((*a)->first);
  if (auto setting = cfg.process().var(utils::TEST_HOLD_AT_VAR)) utils::arm_test_hold(*setting);
  else utils::arm_test_hold(std::nullopt);

  for (const auto& given : names) {
    auto host = TRY(cfg.default_host_tuple());
    auto name = TRY(given.resolve(host));
    if (default_name && *default_name == name)
      log::warn(UNINSTALL_TARGET, "removing the default toolchain; proc-macros and build scripts might no longer build");
    if (active && *active == toolchain::LocalToolchainName(name))
      log::warn(UNINSTALL_TARGET, "removing the active toolchain; a toolchain override will be required for running Zarn tools");
    toolchain::LocalToolchainName local_name(name);
    // An install or update of the toolchain running beside would put back
    // what this removes: wait for it, and keep it out until the removal ends.
    // A toolchain damaged by a change that cannot be undone is still removed.
    // Nothing is made (no lock file, no toolchains folder) for a toolchain
    // that is not there; one whose first install has taken its lock is.
    std::optional<install::InstallLock> lock;
    if (const auto* named = local_name.named();
        named && named->official() &&
        (utils::entry_exists(cfg.toolchain_path(local_name)) ||
         utils::entry_exists(local::install_lock_path(cfg.toolchains_dir, local_name.to_string()))))
      lock.emplace(TRY(install::InstallLock::acquire(cfg.toolchains_dir, local_name.to_string(),
                                                     install::InstallLock::IfDamaged::Warn)));
    TRY(local::Toolchain::remove(cfg, local_name));
  }
  return 0;
}

}  // namespace morvel::cli::commands
