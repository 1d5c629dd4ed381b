#pragma once
// The configuration of one run of the manager, the installer or a proxy:
// the morvel home and its folders, the settings file, the distribution
// server and the toolchain chosen through the environment. Built once by
// `Cfg::from_env`, then passed by reference.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "process/process.hpp"
#include "settings/settings_file.hpp"
#include "toolchain/names.hpp"
#include "toolchain/profile.hpp"

namespace morvel::config {

namespace fs = std::filesystem;

// A second, read-only source for the default toolchain; never made here.
struct FallbackSettings {
  std::optional<std::string> default_toolchain;
};

// Whether a settings file of the old data layout ("2") is refused. Only the
// command that upgrades the layout builds its configuration with `Accept`;
// every other run is told to run that command.
enum class OldMetadata { Refuse, Accept };

// Whether the run was asked to say less (`-q`).
enum class Quiet { No, Yes };
// Whether a missing official toolchain may be installed on the spot.
enum class AllowAutoInstall { No, Yes };

class Cfg {
 public:
  // Creates the morvel home when it is missing (nothing else is written),
  // reads the settings, and checks that "stable" resolves against the
  // default host.
  static Result<Cfg> from_env(fs::path current_dir, Quiet quiet, AllowAutoInstall allow_auto_install, const Process& process,
                              OldMetadata old_metadata = OldMetadata::Refuse);

  // Parses a MORVEL_TOOLCHAIN value (or a "+toolchain" argument): an official
  // description or a custom name, else a toolchain directory's path.
  static Result<toolchain::ResolvableLocalToolchainName> env_override_parse(std::string_view text);

  // ---- queries
  // profile_override, else the settings' profile, else Default.
  Result<toolchain::Profile> profile();
  // Disable on CI (CI set, MORVEL_CI not), else the settings' mode, else Enable.
  Result<settings::SelfUpdateMode> self_update_mode();
  // MORVEL_AUTO_INSTALL ("0" alone is false, anything else true), else the
  // settings' mode (Enable when absent).
  Result<bool> should_auto_install();
  // The settings' default_host_tuple, else the detected host, else the
  // platform's fallback tuple.
  Result<toolchain::TargetTuple> default_host_tuple();
  // The update-hash file of an official toolchain; with CreateDir::Yes its
  // folder is made first.
  enum class CreateDir { No, Yes };
  Result<fs::path> update_hash_file(const toolchain::ToolchainDesc& desc, CreateDir create) const;
  // The toolchains folder joined with the name, or the path of a path toolchain.
  fs::path toolchain_path(const toolchain::LocalToolchainName& name) const;
  // The installed toolchains, sorted; entries that are not toolchains are skipped.
  Result<std::vector<toolchain::ToolchainName>> list_toolchains() const;

  // ---- settings changes; each rewrites the settings file
  Result<void> set_default_toolchain(const std::optional<toolchain::ToolchainName>& name);
  Result<void> set_profile(toolchain::Profile profile);
  // Refused (nothing stored) unless "stable" resolves against `host`.
  Result<void> set_default_host_tuple(std::string host);
  Result<void> set_auto_install(settings::AutoInstallMode mode);
  Result<void> set_auto_self_update(settings::SelfUpdateMode mode);
  // The key is `dir`'s canonical form; the message names the folder as the
  // user gave it (`shown`), which may be relative.
  Result<void> add_override(const fs::path& dir, const toolchain::ToolchainName& name, const fs::path& shown);
  Result<void> add_override(const fs::path& dir, const toolchain::ToolchainName& name) { return add_override(dir, name, dir); }
  // Moves a home of the old layout to the current one: removes every
  // installed toolchain and update hash, then records version "12".
  Result<void> upgrade_data();

  const Process& process() const { return *m_process; }
  std::string debug() const;

  std::optional<toolchain::Profile> profile_override;
  fs::path morvel_dir;
  settings::SettingsFile settings_file;
  std::optional<FallbackSettings> fallback_settings;
  fs::path toolchains_dir;
  fs::path update_hash_dir;
  fs::path download_dir;
  std::optional<toolchain::ResolvableToolchainName> toolchain_override;
  std::optional<toolchain::LocalToolchainName> env_override;
  std::string dist_root_server;
  std::string dist_root_url;
  bool quiet = false;
  fs::path current_dir;
  bool allow_auto_install = false;

 private:
  Cfg(const Process& process, fs::path home);
  const Process* m_process;
};

// Whether an official toolchain follows its channel's newest release (no
// date; stable, beta, nightly, a version without patch number, or an exact
// "-beta").
bool tracks_channel(const toolchain::ToolchainDesc& desc);

}  // namespace morvel::config
