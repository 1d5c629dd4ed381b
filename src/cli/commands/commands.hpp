#pragma once
// The manager's command handlers. Each takes the run's configuration and the
// values of its command line, writes what the user asked for to `out` (the
// run's standard output) and its messages to the log, and returns the exit
// code or the error that ends the run.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/cfg.hpp"
#include "config/download_options.hpp"
#include "config/target_check.hpp"
#include "errors/error.hpp"
#include "local/on_demand.hpp"
#include "process/terminal.hpp"
#include "settings/settings.hpp"
#include "toolchain/names.hpp"

namespace morvel::cli::commands {

// ---- toolchain list, link and default
// The installed toolchains in name order, each looked at first: that undoes
// a change a killed process left half done, and a first install it undoes is
// no toolchain. One whose change cannot be undone stays, with a warning.
Result<std::vector<toolchain::ToolchainName>> installed_toolchains(const config::Cfg& cfg);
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

// ---- install, update and check
// What `install`, `toolchain install` and `update` ask for.
struct UpdateRequest {
  std::vector<toolchain::PartialToolchainDesc> toolchains;  // empty: see `update`
  std::optional<toolchain::Profile> profile;
  std::vector<std::string> components;
  std::vector<std::string> targets;
  bool no_self_update = false;
  bool no_update = false;
  bool force = false;
  bool allow_downgrade = false;
  bool force_non_host = false;
  bool set_override = false;
  bool set_default = false;
};
// What the install, update and check handlers do about morvel itself at
// their end. The self-update code lives above this layer, beside the
// installer's pieces it uses, and the dispatcher hands it in.
struct ManagerUpdater {
  // The step after the toolchain work of `install` and `update`: an exit code
  // to merge. `allowed` is false under --no-self-update.
  std::function<Result<int>(settings::SelfUpdateMode mode, const config::DownloadOptions& options, bool allowed)> step;
  // The manager's line of `check`: whether a newer morvel exists.
  std::function<Result<bool>(const config::DownloadOptions& options)> check;
};

// The failure of the self-update step that ends `install`, `update` and
// `check`: their own work (`done`, e.g. "the toolchain is installed") stays
// done; says so, and how to leave the step out.
Error self_update_step_failed(const Error& cause, std::string_view done);

// Installs or updates the named toolchains; without names, installs the
// active toolchain (`install_active`) or updates every toolchain that tracks
// a channel and then empties the download and temporary folders. The exit
// code is the first non-zero one of the steps.
Result<int> update(config::Cfg& cfg, const ColorableTerminal& out, const UpdateRequest& request, bool install_active,
                   const ManagerUpdater& manager);
// Every channel-tracking toolchain with a new release (all of them with
// `force`); a failure is reported and the others still update. 1 when one
// failed.
Result<int> update_tracking_toolchains(config::Cfg& cfg, const ColorableTerminal& out, bool force);
// 100 when a tracking toolchain (or, unless the self-update mode is disable
// or `no_self_update` is set, morvel itself) has a new release, else 0;
// changes nothing.
Result<int> check_updates(config::Cfg& cfg, const ColorableTerminal& out, bool no_self_update,
                          const ManagerUpdater& manager);

// ---- target and component
struct ListOptions {
  std::optional<toolchain::PartialToolchainDesc> toolchain;
  bool installed = false;
  bool quiet = false;
};
Result<int> target_list(config::Cfg& cfg, const ColorableTerminal& out, const ListOptions& options);
Result<int> target_add(config::Cfg& cfg, const std::vector<std::string>& targets,
                       const std::optional<toolchain::PartialToolchainDesc>& toolchain);
Result<int> target_remove(config::Cfg& cfg, const std::vector<std::string>& targets,
                          const std::optional<toolchain::PartialToolchainDesc>& toolchain);
Result<int> component_list(config::Cfg& cfg, const ColorableTerminal& out, const ListOptions& options);
Result<int> component_add(config::Cfg& cfg, const std::vector<std::string>& components,
                          const std::optional<toolchain::PartialToolchainDesc>& toolchain,
                          const std::optional<std::string>& target);
Result<int> component_remove(config::Cfg& cfg, const std::vector<std::string>& components,
                             const std::optional<toolchain::PartialToolchainDesc>& toolchain,
                             const std::optional<std::string>& target);

// ---- uninstall
Result<int> toolchain_remove(config::Cfg& cfg, const std::vector<toolchain::ResolvableToolchainName>& names);

// ---- doc
struct DocRequest {
  bool path = false;   // print the file's path
  bool serve = false;  // serve the documentation over loopback HTTP
  std::optional<toolchain::PartialToolchainDesc> toolchain;
  std::optional<std::string> topic;
  std::optional<std::string> page_path;  // of the page flag, such as "std/index.html"
  std::optional<std::string> page_name;  // its folder ("std"); none for "releases.html"
  std::optional<std::string> page_flag;  // its long option ("std", "error-codes")
};
Result<int> doc(config::Cfg& cfg, const ColorableTerminal& out, const DocRequest& request);

// ---- after a command
// Warns when no toolchain is installed and no default is set.
Result<void> check_empty_installation(config::Cfg& cfg);

}  // namespace morvel::cli::commands
