#include "config/cfg.hpp"

#include "config/dist_server.hpp"
#include "config/home.hpp"
#include "errors/morvel_error.hpp"
#include "log/log.hpp"
#include "errors/debug_text.hpp"
#include "errors/text.hpp"
#include "utils/utils.hpp"

namespace morvel::config {

namespace {

constexpr std::string_view CFG_TARGET = "morvel::config";

// The value when set to non-empty Unicode text.
std::optional<std::string> non_empty_unicode(const Process& process, std::string_view name) {
  auto v = process.var(name);
  if (!v || v->empty()) return std::nullopt;
  return std::move(*v);
}

}  // namespace

Cfg::Cfg(const Process& process, fs::path home)
    : morvel_dir(home),
      settings_file(home / "settings.toml"),
      toolchains_dir(home / "toolchains"),
      update_hash_dir(home / "update-hashes"),
      download_dir(home / "downloads"),
      m_process(&process) {}

Result<Cfg> Cfg::from_env(fs::path current_dir, Quiet quiet, AllowAutoInstall allow_auto_install, const Process& process,
                          OldMetadata old_metadata) {
  // The morvel home, relative values taken from the process's own directory.
  auto home = morvel_home(process);
  if (!home) return std::unexpected(home.error().context("failed to determine morvel home dir"));
  Cfg cfg(process, *home);
  TRY(cfg.settings_file.read());
  // Settings read from a file in the home show that the home is a folder;
  // only without one is it looked at (and made when missing).
  if (!cfg.settings_file.read_from_file()) TRY(utils::ensure_dir_exists("home", *home));
  auto version = TRY(cfg.settings_file.with([](const settings::Settings& s) { return s.version; }));
  log::debug(CFG_TARGET, "read metadata version: {}", version);
  if (version == settings::MetadataVersion::V2 && old_metadata == OldMetadata::Refuse)
    return std::unexpected(Error::msg("morvel's metadata is out of date. run `morvel self upgrade-data`"));

  auto stored_host = TRY(cfg.settings_file.with([](const settings::Settings& s) { return s.default_host_tuple; }));

  auto toolchain_var = process.var("MORVEL_TOOLCHAIN");
  if (!toolchain_var && toolchain_var.error().kind == VarError::Kind::NotUnicode)
    return std::unexpected(Error::from(toolchain_var.error()));
  if (toolchain_var && !toolchain_var->empty()) {
    auto parsed = TRY(env_override_parse(*toolchain_var));
    // The host that official names are completed with, as text: a stored
    // default_host_tuple is used unvalidated here.
    std::string host_text = stored_host ? *stored_host : toolchain::TargetTuple::host_or_fallback(process).text;
    cfg.env_override = TRY(parsed.resolve(toolchain::TargetTuple(host_text)));
  }

  cfg.dist_root_server = TRY(dist_root_server_from_env(process));
  cfg.dist_root_url = cfg.dist_root_server + "/dist";
  cfg.quiet = quiet == Quiet::Yes;
  cfg.current_dir = std::move(current_dir);
  cfg.allow_auto_install = allow_auto_install == AllowAutoInstall::Yes;

  // Every run must be able to complete a channel name with its host. The
  // machine's own tuple (or the fallback) always can, so only a stored or
  // overriding one is tried: a run that never needs the host (a tool call
  // through a linked or fully named toolchain) does not ask for it.
  if (stored_host || toolchain::TargetTuple::host_override(process)) {
    auto stable = toolchain::ResolvableToolchainName::parse("stable");
    auto host = cfg.default_host_tuple();
    if (!host) return std::unexpected(host.error().context("Unable parse configuration"));
    TRY(stable->resolve(*host));
  }
  return cfg;
}

Result<toolchain::ResolvableLocalToolchainName> Cfg::env_override_parse(std::string_view text) {
  auto name = TRY(toolchain::names::validate(text));
  if (auto named = toolchain::ResolvableToolchainName::parse(name)) return toolchain::ResolvableLocalToolchainName(*named);
  return toolchain::ResolvableLocalToolchainName(TRY(toolchain::PathBasedToolchainName::parse(fs::path(name))));
}

Result<toolchain::Profile> Cfg::profile() {
  if (profile_override) return *profile_override;
  return settings_file.with(
      [](const settings::Settings& s) { return s.profile.value_or(toolchain::Profile::Default); });
}

Result<settings::SelfUpdateMode> Cfg::self_update_mode() {
  if (non_empty_unicode(process(), "CI") && !non_empty_unicode(process(), "MORVEL_CI"))
    return settings::SelfUpdateMode::Disable;
  return settings_file.with(
      [](const settings::Settings& s) { return s.auto_self_update.value_or(settings::SelfUpdateMode::Enable); });
}

Result<bool> Cfg::should_auto_install() {
  if (auto v = non_empty_unicode(process(), "MORVEL_AUTO_INSTALL")) return !(*v == "0");
  return settings_file.with([](const settings::Settings& s) {
    return s.auto_install.value_or(settings::AutoInstallMode::Enable) == settings::AutoInstallMode::Enable;
  });
}

Result<toolchain::TargetTuple> Cfg::default_host_tuple() {
  log::Span span(log::Level::Trace, CFG_TARGET, "default_host_tuple");
  auto stored = settings_file.with([](const settings::Settings& s) { return s.default_host_tuple; });
  if (!stored) {
    log::event(log::Level::Trace, CFG_TARGET, "error", {{"error", stored.error().to_alternate_string()}});
    return std::unexpected(stored.error());
  }
  if (*stored) return toolchain::TargetTuple(**stored);
  return toolchain::TargetTuple::host_or_fallback(process());
}

std::string Cfg::debug() const {
  auto debug_of = [](const auto& v) { return dbg::raw(v.debug()); };
  return dbg::record(
             "Cfg",
             {{"profile_override", dbg::option(profile_override, [](toolchain::Profile p) {
                return dbg::unit(std::string(toolchain::debug_name(p)));
              })},
              {"morvel_dir", dbg::path(morvel_dir)},
              {"settings_file", dbg::raw(settings_file.debug())},
              {"fallback_settings", dbg::option(fallback_settings, [](const FallbackSettings& f) {
                 return dbg::record("FallbackSettings", {{"default_toolchain", dbg::option_str(f.default_toolchain)}});
               })},
              {"toolchains_dir", dbg::path(toolchains_dir)},
              {"update_hash_dir", dbg::path(update_hash_dir)},
              {"download_dir", dbg::path(download_dir)},
              {"toolchain_override", dbg::option(toolchain_override, debug_of)},
              {"env_override", dbg::option(env_override, debug_of)},
              {"dist_root_server", dbg::str(dist_root_server)},
              {"dist_root_url", dbg::str(dist_root_url)},
              {"quiet", dbg::boolean(quiet)},
              {"current_dir", dbg::path(current_dir)},
              {"allow_auto_install", dbg::boolean(allow_auto_install)}})
      .render();
}

}  // namespace morvel::config
