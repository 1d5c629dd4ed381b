/*
 * Opens the active or a named toolchain and installs an official one when it is missing, through
 * an installer registered with set_dist_installer; without one, a missing toolchain stays a
 * ToolchainNotInstalled error. ensure_active_toolchain follows find_override and then the default
 * toolchain, and resolve_active picks between it and the plain active_toolchain lookup by the
 * install policy. active_toolchain_or_install and local_toolchain_or_active end with an opened
 * toolchain, and auto_install_report tells a top-level user when an install happened.
 */
#include "local/on_demand.hpp"

#include "config/target_check.hpp"
#include "errors/constructors.hpp"
#include "log/log.hpp"

namespace morvel::local {

namespace {

constexpr std::string_view ON_DEMAND_TARGET = "morvel::config";

bool is_not_installed(const MorvelError& e) { return e.is<morvel_error::ToolchainNotInstalled>(); }

// Function-local static, so it is empty until set_dist_installer assigns it and each later call
// sees the same installer.
DistInstaller& installer() {
  static DistInstaller fn;
  return fn;
}

// Installs (or completes) an official toolchain and opens it; without a
// registered installer the toolchain stays missing and that is the error.
Result<std::pair<UpdateSummaryStatus, Toolchain>> install_dist(config::Cfg& cfg, const DistInstallRequest& req,
                                                                MorvelError not_installed) {
  // The caller's not-installed error is returned as it was when no installer exists.
  if (!installer()) return std::unexpected(Error::from(std::move(not_installed)));
  auto status = TRY(installer()(cfg, req));
  // After installing, the toolchain is opened again by its name; a failure here is returned even
  // though the install ran.
  auto tc = Toolchain::open(cfg, toolchain::LocalToolchainName(*req.desc));
  if (!tc) return std::unexpected(Error::from(std::move(tc.error())));
  return std::pair{std::move(status), std::move(*tc)};
}

}  // namespace

void set_dist_installer(DistInstaller fn) { installer() = std::move(fn); }

void auto_install_report(const config::Cfg& cfg, const toolchain::LocalToolchainName& name,
                         const UpdateSummaryStatus& status) {
  // Only a fresh install is reported, and only at the top level: a ZARN_RECURSION_COUNT that is
  // set, non-empty and not exactly "0" marks a nested run, which stays quiet.
  if (status.kind != UpdateSummaryStatus::Kind::Installed) return;
  auto depth = cfg.process().var("ZARN_RECURSION_COUNT");
  if (depth && !depth->empty() && *depth != "0") return;
  log::warn(ON_DEMAND_TARGET, "the missing active toolchain `{}` has been auto-installed", name.to_string());
  // Where auto-install is allowed the user gets opt-out hints; otherwise the install is reported
  // as deprecated behaviour.
  if (cfg.allow_auto_install) {
    log::warn(ON_DEMAND_TARGET, "this might cause morvel commands to take longer time to finish than expected");
    log::info(ON_DEMAND_TARGET, "you may opt out with `MORVEL_AUTO_INSTALL=0` or `morvel set auto-install disable`");
    return;
  }
  log::warn(ON_DEMAND_TARGET, "auto-installation is deprecated for most `morvel` commands");
  log::warn(ON_DEMAND_TARGET, "scripts relying on this behavior in `morvel` may stop working in the future");
  log::warn(ON_DEMAND_TARGET, "to install the active toolchain, use `morvel install` instead");
  log::warn(ON_DEMAND_TARGET, "see <https://github.com/zarn-lang/morvel/issues/3635> for more info");
}

Result<std::pair<UpdateSummaryStatus, Toolchain>> ensure_installed(config::Cfg& cfg, const OfficialOverride& wanted,
                                                                   config::ForceNonHost force_non_host,
                                                                   Verbose verbose) {
  log::Span span(log::Level::Trace, ON_DEMAND_TARGET, "ensure_installed");
  auto run = [&]() -> Result<std::pair<UpdateSummaryStatus, Toolchain>> {
    const auto& desc = wanted.toolchain;
    auto host = toolchain::TargetTuple::host_or_fallback(cfg.process());
    // The host check comes first, so a rejected target fails before any file is touched.
    TRY(config::check_target_runs_on_host(host, desc.to_string(), desc.target, force_non_host));
    if (verbose == Verbose::Yes) log::debug(ON_DEMAND_TARGET, "looking for installed toolchain {}", desc.to_string());
    toolchain::Profile profile = wanted.profile ? *wanted.profile : TRY(cfg.profile());
    // The hash file is updated before opening, so it is current whether the toolchain is opened or
    // installed.
    TRY(cfg.update_hash_file(desc, config::Cfg::CreateDir::Yes));
    DistInstallRequest req{&desc, wanted.components, wanted.targets, profile, false, false};
    auto opened = Toolchain::open(cfg, toolchain::LocalToolchainName(desc));
    if (!opened) {
      // Only ToolchainNotInstalled leads to an install; any other open failure is returned.
      if (is_not_installed(opened.error())) return install_dist(cfg, req, std::move(opened.error()));
      return std::unexpected(Error::from(std::move(opened.error())));
    }
    if (verbose == Verbose::Yes) log::info(ON_DEMAND_TARGET, "using existing install for {}", desc.to_string());
    // An installed toolchain with nothing extra to add, or with no installer to add it, is used as
    // it is.
    if ((wanted.components.empty() && wanted.targets.empty()) || !installer())
      return std::pair{UpdateSummaryStatus::unchanged(), std::move(*opened)};
    // Requested components or targets on an existing toolchain go back to the installer marked as
    // existing and forced; the toolchain opened before is still the one returned.
    req.force = true;
    req.exists = true;
    auto status = TRY(installer()(cfg, req));
    return std::pair{std::move(status), std::move(*opened)};
  };
  auto r = run();
  if (!r) log::event(log::Level::Trace, ON_DEMAND_TARGET, "ensure_installed failed", {{"error", r.error().to_alternate_string()}});
  return r;
}

Result<EnsuredToolchain> ensure_active_toolchain(config::Cfg& cfg, config::ForceNonHost force_non_host,
                                                  Verbose verbose) {
  log::Span span(log::Level::Trace, ON_DEMAND_TARGET, "ensure_active_toolchain");
  auto found = TRY(find_override(cfg));
  if (found) {
    auto& [config, source] = *found;
    auto name = config.into_local_name();
    // Only an official override can be installed; a path or custom one that is missing becomes the
    // error naming its source.
    if (const auto* official = config.official()) {
      auto [status, tc] = TRY(ensure_installed(cfg, *official, force_non_host, verbose));
      return EnsuredToolchain{std::move(name), status, std::move(source), std::move(tc)};
    }
    auto tc = TRY(Toolchain::from_active_source(cfg, name, source));
    return EnsuredToolchain{std::move(name), UpdateSummaryStatus::unchanged(), std::move(source), std::move(tc)};
  }
  auto def = TRY(default_toolchain(cfg));
  // With no override and no default the error names the running program.
  if (!def) return std::unexpected(errors::toolchain_not_selected_error(cfg.process().name()));
  toolchain::LocalToolchainName name(*def);
  if (const auto* desc = def->official()) {
    auto [status, tc] = TRY(ensure_installed(cfg, OfficialOverride{*desc, {}, {}, std::nullopt}, force_non_host, verbose));
    return EnsuredToolchain{std::move(name), status, ActiveSource::default_toolchain(), std::move(tc)};
  }
  auto tc = TRY(Toolchain::from_active_source(cfg, name, ActiveSource::default_toolchain()));
  return EnsuredToolchain{std::move(name), UpdateSummaryStatus::unchanged(), ActiveSource::default_toolchain(),
                          std::move(tc)};
}

namespace {

// The active toolchain under the install policy, with the toolchain itself
// when finding it opened it already (installing it or making sure of it).
struct ResolvedActive {
  ActiveToolchain active;
  // Set only when ensure_active_toolchain was used; the plain lookup opens nothing.
  std::optional<Toolchain> toolchain;
};

Result<std::optional<ResolvedActive>> resolve_active(config::Cfg& cfg, std::optional<bool> install) {
  // An explicit `install` wins over the configured policy.
  bool decision = install ? *install : TRY(cfg.should_auto_install());
  if (!decision) {
    auto active = TRY(active_toolchain(cfg));
    if (!active) return std::nullopt;
    return ResolvedActive{std::move(*active), std::nullopt};
  }
  // Here a target that does not run on the host is forced through, and the lookup and reuse
  // messages are not logged.
  auto ensured = ensure_active_toolchain(cfg, config::ForceNonHost::Yes, Verbose::No);
  if (!ensured) {
    const auto* e = ensured.error().find<MorvelError>();
    // No toolchain selected becomes nothing, as the non-installing path gives when nothing is
    // configured; other failures are returned.
    if (e && e->is<morvel_error::ToolchainNotSelected>()) return std::nullopt;
    return std::unexpected(ensured.error());
  }
  auto_install_report(cfg, ensured->name, ensured->status);
  return ResolvedActive{ActiveToolchain{std::move(ensured->name), std::move(ensured->source)},
                        std::move(ensured->toolchain)};
}

}  // namespace

Result<std::optional<ActiveToolchain>> resolve_active_toolchain_with_install(config::Cfg& cfg,
                                                                            std::optional<bool> install) {
  auto resolved = TRY(resolve_active(cfg, install));
  if (!resolved) return std::nullopt;
  return std::move(resolved->active);
}

Result<std::pair<Toolchain, UpdateSummaryStatus>> toolchain_and_update_hash(config::Cfg& cfg,
                                                                           toolchain::LocalToolchainName name,
                                                                           InstallIfMissing install_if_missing) {
  // An installed toolchain is returned without touching the hash file.
  auto opened = Toolchain::open(cfg, name);
  if (opened) return std::pair{std::move(*opened), UpdateSummaryStatus::unchanged()};
  const auto* named = name.named();
  // Installs only when the toolchain is missing, the caller allows it, and the name is an official
  // named toolchain; paths and custom names fail with the open error.
  if (is_not_installed(opened.error()) && install_if_missing == InstallIfMissing::Yes && named && named->official()) {
    toolchain::Profile profile = TRY(cfg.profile());
    TRY(cfg.update_hash_file(*named->official(), config::Cfg::CreateDir::Yes));
    DistInstallRequest req{named->official(), {}, {}, profile, true, false};
    // The request carries no extra components or targets and uses the configured profile.
    auto [status, tc] = TRY(install_dist(cfg, req, std::move(opened.error())));
    return std::pair{std::move(tc), status};
  }
  return std::unexpected(Error::from(std::move(opened.error())));
}

Result<std::pair<Toolchain, ActiveSource>> active_toolchain_or_install(config::Cfg& cfg,
                                                                      std::optional<ActiveToolchain> named) {
  if (!named) {
    auto resolved = TRY(resolve_active(cfg, std::nullopt));
    if (!resolved) return std::unexpected(errors::toolchain_not_selected_error(cfg.process().name()));
    auto& [name, source] = resolved->active;
    // The toolchain opened during resolution is reused instead of being opened again.
    if (resolved->toolchain) return std::pair{std::move(*resolved->toolchain), std::move(source)};
    auto opened = Toolchain::open(cfg, std::move(name));
    if (!opened) return std::unexpected(Error::from(std::move(opened.error())));
    return std::pair{std::move(*opened), std::move(source)};
  }
  // An explicitly named toolchain is installed only under the configured policy, then reported
  // like the active one.
  auto install = TRY(cfg.should_auto_install()) ? InstallIfMissing::Yes : InstallIfMissing::No;
  auto [tc, status] = TRY(toolchain_and_update_hash(cfg, std::move(named->first), install));
  auto_install_report(cfg, tc.name(), status);
  return std::pair{std::move(tc), std::move(named->second)};
}

Result<std::pair<Toolchain, ActiveSource>> local_toolchain_or_active(
    config::Cfg& cfg, const std::optional<toolchain::PartialToolchainDesc>& desc, ActiveSource source) {
  if (!desc) return active_toolchain_or_install(cfg, std::nullopt);
  auto host = TRY(cfg.default_host_tuple());
  // A partial description is completed with cfg's default host; the caller's source goes with it
  // unchanged.
  auto full = TRY(desc->resolve(host));
  return active_toolchain_or_install(cfg, ActiveToolchain{toolchain::LocalToolchainName(std::move(full)), std::move(source)});
}

}  // namespace morvel::local
