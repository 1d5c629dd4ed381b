// `install`, `toolchain install` and `update`: installs or updates the named
// toolchains one after another (stopping at the first failure), or, without
// names, installs the active toolchain (`install`) or updates every toolchain
// that tracks a channel (`update`, which reports each failure and goes on).
// Each toolchain's outcome is printed in the update summary.

#include <future>

#include "cli/commands/commands.hpp"
#include "cli/commands/output.hpp"
#include "cli/commands/update_summary.hpp"
#include "config/change_lock.hpp"
#include "config/download_options.hpp"
#include "config/target_check.hpp"
#include "distribution/component/temp_cleanup.hpp"
#include "distribution/download.hpp"
#include "distribution/install_options.hpp"
#include "errors/morvel_error.hpp"
#include "install/channels.hpp"
#include "install/distributable.hpp"
#include "install/install_kind.hpp"
#include "local/active.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "platform/host.hpp"
#include "platform/thread.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::commands {

namespace {

constexpr std::string_view INSTALL_UPDATE_TARGET = "morvel::cli::morvel_mode";
constexpr std::string_view COMMON_TARGET = "morvel::cli::common";

using local::UpdateSummaryStatus;

// A later code only counts while nothing has failed yet.
void merge(int& code, int next) {
  if (code == 0) code = next;
}

Result<toolchain::Profile> profile_in_effect(config::Cfg& cfg) { return cfg.profile(); }

bool spells_out_target(const toolchain::PartialToolchainDesc& partial) {
  return partial.target.arch || partial.target.os || partial.target.env;
}

// A toolchain built for another platform is refused unless forced.
Result<void> check_runs_on_host(const Process& process, const toolchain::PartialToolchainDesc& partial, bool force_non_host) {
  auto host = toolchain::TargetTuple::host_or_fallback(process);
  auto resolved = TRY(partial.resolve(host));
  return config::check_target_runs_on_host(host, partial.to_string(), resolved.target,
                                           force_non_host ? config::ForceNonHost::Yes : config::ForceNonHost::No);
}

Result<UpdateSummaryStatus> install_or_update(config::Cfg& cfg, const UpdateRequest& opts,
                                              const toolchain::ToolchainDesc& desc) {
  auto profile = TRY(profile_in_effect(cfg));
  auto options = TRY(dist::DistInstallOptions::create(opts.components, opts.targets, desc, profile,
                                                      opts.force ? dist::Force::Yes : dist::Force::No, cfg));
  auto existing = install::DistToolchain::from_name(cfg, desc);
  if (existing) {
    if (opts.no_update) return UpdateSummaryStatus::unchanged();
    using Downgrade = install::DistToolchain::AllowDowngrade;
    const Downgrade downgrade = opts.allow_downgrade ? Downgrade::Yes : Downgrade::No;
    return install::InstallKind(install::Dist{existing->installed_version(std::move(options), downgrade)}).install();
  }
  if (!existing.error().is<morvel_error::ToolchainNotInstalled>()) return std::unexpected(Error::from(std::move(existing.error())));
  auto [status, tc] = TRY(install::DistToolchain::install(std::move(options)));
  return status;
}

Result<void> install_named(config::Cfg& cfg, const ColorableTerminal& out, const UpdateRequest& opts,
                           const toolchain::PartialToolchainDesc& partial) {
  if (spells_out_target(partial)) TRY(check_runs_on_host(cfg.process(), partial, opts.force_non_host));
  auto host = TRY(cfg.default_host_tuple());
  auto desc = TRY(partial.resolve(host));
  auto status = TRY(install_or_update(cfg, opts, desc));
  {
    auto guard = out.lock();
    TRY(put(guard, "\n"));
  }
  TRY(show_channel_update(cfg, out, SummarySubject::of(desc), status));

  const toolchain::ToolchainName name(desc);
  if (opts.set_override) TRY(cfg.add_override(cfg.current_dir, name));
  if (opts.set_default) {
    TRY(cfg.set_default_toolchain(name));
  } else if (status.kind == UpdateSummaryStatus::Kind::Installed && !TRY(local::default_toolchain(cfg))) {
    TRY(cfg.set_default_toolchain(name));
  }
  return {};
}

Result<void> install_active(config::Cfg& cfg, const UpdateRequest& opts) {
  auto ensured = TRY(local::ensure_active_toolchain(cfg, opts.force_non_host ? config::ForceNonHost::Yes : config::ForceNonHost::No, local::Verbose::Yes));
  log::info(INSTALL_UPDATE_TARGET, "the active toolchain `{}` has been installed", ensured.name.to_string());
  log::info(INSTALL_UPDATE_TARGET, "it's active because: {}", ensured.source.fmt_display());
  return {};
}

// The home's "downloads" and "tmp" folders lose what morvel left there that
// no running process uses: other installs may be at work in them. This
// process is done with its archives, those of a failed update too. A folder
// that is a link is left alone. The clean-up holds the home's change lock,
// which `self uninstall` holds alone while it removes the home: the two
// never run side by side, and a home removed meanwhile is not cleaned (nor
// made again).
void clean_up_downloads(config::Cfg& cfg, const config::DownloadOptions& options) {
  log::info(INSTALL_UPDATE_TARGET, "cleaning up downloads & tmp directories");
  // Held as every change holds it, so the clean-up never runs beside a bulk
  // removal of the home; no toolchain's lock is needed (nor made again in a
  // home a removal has just emptied).
  auto lock = config::ChangeLock::acquire(cfg.morvel_dir, config::ChangeLock::Role::Change);
  if (!lock) {
    log::debug(INSTALL_UPDATE_TARGET, "not cleaning up: {}", lock.error().to_alternate_string());
    return;
  }
  dist::release_archive_holds();
  if (auto r = dist::remove_unused_downloads(cfg.download_dir); !r)
    utils::warn_unable_to_clean_up(cfg.morvel_dir, cfg.download_dir, r.error());
  const auto& tmp = options.tmp_cx->root_directory();
  if (auto r = dist::component::remove_ended_temp_items(*options.tmp_cx, cfg.toolchains_dir); !r)
    utils::warn_unable_to_clean_up(cfg.morvel_dir, tmp, r.error());
}

}  // namespace

Result<int> update_tracking_toolchains(config::Cfg& cfg, const ColorableTerminal& out, bool force) {
  auto profile = TRY(profile_in_effect(cfg));
  auto channels = TRY(install::list_channels(cfg));

  // The server is asked about every toolchain at once; a failed question
  // counts as nothing new.
  std::vector<std::future<Result<std::optional<dist::ManifestWithHash>>>> asked;
  asked.reserve(channels.size());
  for (const auto& entry : channels) {
    const install::DistToolchain* tc = &entry.second;
    asked.push_back(platform::run_on_thread_or_here("morvel-ask", [tc] { return tc->available_dist_version(); }));
  }
  std::vector<bool> has_news;
  for (auto& a : asked) {
    auto r = a.get();
    has_news.push_back(r && r->has_value());
  }

  std::vector<SummaryEntry> entries;
  bool failed = false;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto& [desc, tc] = channels[i];
    if (!force && !has_news[i]) {
      entries.push_back({SummarySubject::of(desc), UpdateSummaryStatus::unchanged()});
      continue;
    }
    TRY(cfg.update_hash_file(desc, config::Cfg::CreateDir::Yes));
    auto update = [&]() -> Result<UpdateSummaryStatus> {
      auto options = TRY(dist::DistInstallOptions::create({}, {}, desc, profile,
                                                          force ? dist::Force::Yes : dist::Force::No, cfg));
      return install::InstallKind(
                 install::Dist{tc.installed_version(std::move(options), install::DistToolchain::AllowDowngrade::No)})
          .install();
    };
    auto result = update();
    if (!result) {
      log::error(COMMON_TARGET, "{}", result.error().message());
      failed = true;
    }
    entries.push_back({SummarySubject::of(desc), std::move(result)});
  }

  if (entries.empty()) {
    log::info(COMMON_TARGET, "no updatable toolchains installed");
    return 0;
  }
  {
    auto guard = out.lock();
    TRY(put(guard, "\n"));
  }
  if (auto shown = show_channel_updates(cfg, out, std::move(entries)); !shown) {
    log::error(COMMON_TARGET, "{}", shown.error().message());
    failed = true;
  }
  return failed ? 1 : 0;
}

Error self_update_step_failed(const Error& cause, std::string_view done) {
  return Error::fmt(
      "{}\nnote: {}; only the self-update step failed\nhelp: skip it with `--no-self-update`, or turn it off "
      "with `morvel set auto-self-update disable`",
      cause.to_alternate_string(), done);
}

Result<int> update(config::Cfg& cfg, const ColorableTerminal& out, const UpdateRequest& opts, bool install_active_flag,
                   const ManagerUpdater& manager) {
  auto mode = TRY(cfg.self_update_mode());
  cfg.profile_override = opts.profile;
  if (auto setting = cfg.process().var(utils::TEST_HOLD_AT_VAR)) utils::arm_test_hold(*setting);
  if (TRY(profile_in_effect(cfg)) == toolchain::Profile::Complete)
    log::warn(INSTALL_UPDATE_TARGET,
              "downloading with the `complete` profile is deprecated\nhelp: consider switching to the `default` profile "
              "with `morvel set profile default`");
  auto download = config::DownloadOptions::from_cfg(cfg);

  int code = 0;
  const bool allowed = !opts.no_self_update;
  // The self-update step comes after the toolchains' work, which stays done
  // when it fails (no network, an unreachable update server): say so, and
  // how to leave the step out.
  auto self_update = [&](std::string_view done) -> Result<int> {
    auto r = manager.step(mode, download, allowed);
    if (r) return r;
    return std::unexpected(self_update_step_failed(r.error(), done));
  };
  if (!opts.toolchains.empty()) {
    for (const auto& partial : opts.toolchains) TRY(install_named(cfg, out, opts, partial));
    merge(code, TRY(self_update(opts.toolchains.size() == 1 ? "the toolchain is installed"
                                                             : "the toolchains are installed")));
    return code;
  }
  if (install_active_flag) {
    TRY(install_active(cfg, opts));
    merge(code, TRY(self_update("the toolchain is installed")));
    return code;
  }
  merge(code, TRY(update_tracking_toolchains(cfg, out, opts.force)));
  merge(code, TRY(self_update("the toolchain updates are done")));
  clean_up_downloads(cfg, download);
  return code;
}

}  // namespace morvel::cli::commands
