// The operations of the configuration that change the settings file. Each
// one changes one field of the cached settings and rewrites the file; the
// change is reported only once it has been written (an override's message
// comes first, as it is logged while the record changes).

#include "config/cfg.hpp"
#include "config/change_lock.hpp"
#include "config/own_entries.hpp"
#include "errors/morvel_error.hpp"
#include "log/log.hpp"
#include "utils/utils.hpp"

namespace morvel::config {

namespace {

constexpr std::string_view CFG_SETTINGS_TARGET = "morvel::config";

}  // namespace

Result<void> Cfg::set_default_toolchain(const std::optional<toolchain::ToolchainName>& name) {
  std::optional<std::string> text;
  if (name) text = name->to_string();
  TRY(settings_file.with_mut([&](settings::Settings& s) { s.default_toolchain = text; }));
  if (text) log::info(CFG_SETTINGS_TARGET, "default toolchain set to {}", *text);
  else log::info(CFG_SETTINGS_TARGET, "default toolchain unset");
  return {};
}

Result<void> Cfg::set_profile(toolchain::Profile profile) {
  profile_override.reset();
  TRY(settings_file.with_mut([&](settings::Settings& s) { s.profile = profile; }));
  log::info(CFG_SETTINGS_TARGET, "profile set to {}", profile);
  return {};
}

Result<void> Cfg::set_default_host_tuple(std::string host) {
  // Only a host that can complete a channel name is stored.
  auto stable = toolchain::PartialToolchainDesc::parse("stable");
  TRY(stable->resolve(toolchain::TargetTuple(host)));
  return settings_file.with_mut([&](settings::Settings& s) { s.default_host_tuple = std::move(host); });
}

Result<void> Cfg::set_auto_install(settings::AutoInstallMode mode) {
  TRY(settings_file.with_mut([&](settings::Settings& s) { s.auto_install = mode; }));
  log::info(CFG_SETTINGS_TARGET, "setting auto install mode to {}", mode);
  return {};
}

Result<void> Cfg::set_auto_self_update(settings::SelfUpdateMode mode) {
  TRY(settings_file.with_mut([&](settings::Settings& s) { s.auto_self_update = mode; }));
  log::info(CFG_SETTINGS_TARGET, "auto-self-update mode set to {}", mode);
  return {};
}

Result<void> Cfg::add_override(const fs::path& dir, const toolchain::ToolchainName& name, const fs::path& shown) {
  std::string key = utils::canonical_path_string(dir);
  std::string text = name.to_string();
  return settings_file.with_mut([&](settings::Settings& s) {
    log::info(CFG_SETTINGS_TARGET, "override toolchain for {} set to {}", shown.string(), text);
    s.overrides.insert_or_assign(std::move(key), std::move(text));
  });
}

Result<void> Cfg::upgrade_data() {
  log::Span span(log::Level::Trace, CFG_SETTINGS_TARGET, "upgrade_data");
  auto version = TRY(settings_file.with([](const settings::Settings& s) { return s.version; }));
  if (version == settings::MetadataVersion::V12) {
    log::info(CFG_SETTINGS_TARGET, "nothing to upgrade: metadata version is already '{}'", version);
    return {};
  }
  log::info(CFG_SETTINGS_TARGET, "upgrading metadata version from {} to {}", version, settings::MetadataVersion::V12);
  log::warn(CFG_SETTINGS_TARGET, "this upgrade will remove all existing toolchains; you will need to reinstall them");

  // No change of a toolchain runs meanwhile: it would be left half removed.
  const ChangeLock removing = TRY(ChangeLock::acquire(morvel_dir, ChangeLock::Role::BulkRemoval));
  // Only morvel's own entries go: the folders may be links to where the user
  // keeps other things too.
  const FolderToEmpty folders[] = {{toolchains_dir, OwnFolder::Toolchains}, {update_hash_dir, OwnFolder::UpdateHashes}};
  // The removal runs under the settings' writers' lock, taken before it: an
  // upgrade that cannot have the lock stops with nothing removed.
  Result<void> removed;
  auto written = settings_file.with_mut([&](settings::Settings& s) {
    // An upgrade that ended while this one waited left the new version.
    if (s.version == settings::MetadataVersion::V12) return;
    removed = remove_own_entries(folders, Emptied::Kept);
    if (removed) s.version = settings::MetadataVersion::V12;
  });
  if (!removed) return removed;
  return written;
}

}  // namespace morvel::config
