#pragma once
// The handle on one toolchain of the configuration: its name, its folder and
// the configuration it belongs to. A short-lived value made where needed; it
// holds no open files.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.hpp"
#include "config/cfg.hpp"
#include "errors/error.hpp"
#include "errors/morvel_error.hpp"
#include "toolchain/names.hpp"

namespace morvel::local {

class ActiveSource;

// The lock file an install of the toolchain `name` holds in `toolchains_dir`
// (".<name>.lock").
std::filesystem::path install_lock_path(const std::filesystem::path& toolchains_dir, std::string_view name);

class Toolchain {
 public:
  // Opens an installed toolchain. A missing one is PathToolchainNotInstalled
  // for a path, else ToolchainNotInstalled (telling whether it is the active one).
  static std::expected<Toolchain, MorvelError> open(config::Cfg& cfg, toolchain::LocalToolchainName name);
  // Opens the active toolchain; a missing one is reported with the reason it is active.
  static Result<Toolchain> from_active_source(config::Cfg& cfg, toolchain::LocalToolchainName name,
                                              const ActiveSource& source);
  // Whether the toolchain's folder leads somewhere (links followed; a
  // dangling link is no toolchain). A change a killed process left half done
  // in it is undone first (see set_change_repair), which may remove a
  // toolchain whose first install was cut off; one that cannot be undone is
  // the error ChangeNotUndone.
  static std::expected<bool, MorvelError> exists(const config::Cfg& cfg, const toolchain::LocalToolchainName& name);
  // Removes an installed toolchain (and its update hash). A linked toolchain
  // loses only its link: the folder it points to is the user's own.
  static Result<void> remove(config::Cfg& cfg, const toolchain::LocalToolchainName& name);

  config::Cfg& cfg() const { return *m_cfg; }
  const toolchain::LocalToolchainName& name() const { return m_name; }
  const std::filesystem::path& path() const { return m_path; }
  bool is_custom_or_path() const;

  // bin/<tool> in the toolchain folder, with the platform's executable suffix.
  std::filesystem::path binary_file(std::string_view tool) const;
  // The first line of `zezid --version`, or a text in parentheses saying why
  // there is none. Never fails; waits at most 10 seconds.
  std::string zezid_version() const;

  // The command for a tool of this toolchain, with the brollo and
  // zarn-analyzer fallbacks (see tool_lookup.cpp).
  Result<command::Command> command(std::string_view binary) const;
  // The command for a tool of this toolchain, without fallbacks.
  Result<command::Command> create_command(std::string_view binary) const;

  // The environment changes every tool of this toolchain gets.
  void set_env(command::Command& cmd) const;
  void set_ldpath(command::Command& cmd) const;

  std::string debug() const;

 private:
  Toolchain(config::Cfg& cfg, toolchain::LocalToolchainName name, std::filesystem::path path)
      : m_cfg(&cfg), m_name(std::move(name)), m_path(std::move(path)) {}

  config::Cfg* m_cfg;
  toolchain::LocalToolchainName m_name;
  std::filesystem::path m_path;
};

// The component that provides a tool of an official toolchain ("zezid" for
// revoved, ...); nothing for a tool no component is known to provide.
std::optional<std::string_view> component_for_bin(std::string_view binary);

// The state of one component of an installed official toolchain, as the
// report on a missing tool needs it.
struct ComponentState {
  std::string short_name;  // the name under which the installed manifest knows it
  bool installed = false;
  bool available = false;
};

// Reads the component states of an installed official toolchain. The
// distribution layer, which reads installed manifests, registers it at
// start-up; the toolchain layer cannot depend on it.
using ComponentStateReader = std::function<Result<std::vector<ComponentState>>(const Toolchain&)>;
void set_component_state_reader(ComponentStateReader reader);

// Undoes the change a killed process left half done in the official
// toolchain `name` (its folder in `toolchains_dir`), after waiting for a
// change another process is running; tells whether it undid one. The install layer, which owns
// the install lock and the journal of a change, registers it at start-up;
// the toolchain layer cannot depend on it. (A plain function, registered
// inline: the proxy, which registers it on every run, touches no page more.)
using ChangeRepair = Result<bool> (*)(const std::filesystem::path& toolchains_dir, std::string_view name);
inline ChangeRepair g_change_repair = nullptr;
inline void set_change_repair(ChangeRepair repair) { g_change_repair = repair; }

}  // namespace morvel::local
