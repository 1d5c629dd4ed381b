#pragma once
// The manager's command handlers. Each takes the run's configuration and the
// values of its command line, writes what the user asked for to `out` (the
// run's standard output) and its messages to the log, and returns the exit
// code or the error that ends the run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/cfg.hpp"
#include "config/target_check.hpp"
#include "errors/error.hpp"
#include "local/on_demand.hpp"
#include "process/terminal.hpp"
#include "settings/settings.hpp"
#include "toolchain/names.hpp"

namespace morvel::cli::commands {

// ---- toolchain list, link and default
Result<int> toolchain_list(config::Cfg& cfg, const ColorableTerminal& out, bool verbose, bool quiet);
Result<int> toolchain_link(config::Cfg& cfg, const toolchain::CustomToolchainName& name,
                           const std::filesystem::path& path);
// `default` without an argument: prints the default toolchain.
Result<int> default_show(config::Cfg& cfg, const ColorableTerminal& out);
// `default none`.
Result<int> default_unset(config::Cfg& cfg);
// `default NAME`: installs a missing official toolchain first.
Result<int> default_set(config::Cfg& cfg, const ColorableTerminal& out, const toolchain::ResolvableToolchainName& name,
                        config::ForceNonHost force_non_host);

// ---- run and which
// Replaces this process with the command on success.
Result<int> run(config::Cfg& cfg, const toolchain::ResolvableLocalToolchainName& toolchain,
                const std::vector<std::string>& command, local::InstallIfMissing install);
Result<int> which(config::Cfg& cfg, const ColorableTerminal& out, const std::string& command,
                  const std::optional<toolchain::ResolvableToolchainName>& toolchain);

// ---- settings
Result<int> override_set(config::Cfg& cfg, const ColorableTerminal& out, const toolchain::ResolvableToolchainName& name,
                         const std::optional<std::filesystem::path>& path);
Result<int> override_list(config::Cfg& cfg, const ColorableTerminal& out);
Result<int> override_unset(config::Cfg& cfg, const std::optional<std::filesystem::path>& path, bool nonexistent);

// ---- show
Result<int> show(config::Cfg& cfg, const ColorableTerminal& out, bool verbose);
Result<int> show_active_toolchain(config::Cfg& cfg, const ColorableTerminal& out, bool verbose);
Result<int> show_morvel_home(config::Cfg& cfg, const ColorableTerminal& out);
Result<int> show_profile(config::Cfg& cfg, const ColorableTerminal& out);

// ---- uninstall
Result<int> toolchain_remove(config::Cfg& cfg, const std::vector<toolchain::ResolvableToolchainName>& names);

// ---- after a command
// Warns when no toolchain is installed and no default is set.
Result<void> check_empty_installation(config::Cfg& cfg);

}  // namespace morvel::cli::commands
