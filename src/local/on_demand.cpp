#include "local/on_demand.hpp"

#include "config/target_check.hpp"
#include "errors/constructors.hpp"
#include "log/log.hpp"

namespace morvel::local {

namespace {

constexpr std::string_view TARGET = "morvel::config";

bool is_not_installed(const MorvelError& e) { return e.is<morvel_error::ToolchainNotInstalled>(); }

// Installing from the distribution server is not part of this program yet:
// a missing official toolchain stays missing and is reported as such.
Result<std::pair<UpdateSummaryStatus, Toolchain>> install_missing(MorvelError not_installed) {
  return std::unexpected(Error::from(std::move(not_installed)));
}

}  // namespace

Result<std::pair<UpdateSummaryStatus, Toolchain>> ensure_installed(config::Cfg& cfg, const OfficialOverride& wanted,
                                                                   config::ForceNonHost force_non_host,
                                                                   Verbose verbose) {
  log::Span span(log::Level::Trace, TARGET, "ensure_installed");
  auto run = [&]() -> Result<std::pair<UpdateSummaryStatus, Toolchain>> {
    const auto& desc = wanted.toolchain;
    auto host = toolchain::TargetTuple::host_or_fallback(cfg.process());
    TRY(config::check_target_runs_on_host(host, desc.to_string(), desc.target, force_non_host));
    if (verbose == Verbose::Yes) log::debug(TARGET, "looking for installed toolchain {}", desc.to_string());
    auto opened = Toolchain::open(cfg, toolchain::LocalToolchainName(desc));
    if (!opened) {
      if (is_not_installed(opened.error())) return install_missing(std::move(opened.error()));
      return std::unexpected(Error::from(std::move(opened.error())));
    }
    if (verbose == Verbose::Yes) log::info(TARGET, "using existing install for {}", desc.to_string());
    return std::pair{UpdateSummaryStatus::unchanged(), std::move(*opened)};
  };
  auto r = run();
  if (!r) log::event(log::Level::Trace, TARGET, "ensure_installed failed", {{"error", r.error().to_alternate_string()}});
  return r;
}

Result<EnsuredToolchain> ensure_active_toolchain(config::Cfg& cfg, config::ForceNonHost force_non_host,
                                                  Verbose verbose) {
  log::Span span(log::Level::Trace, TARGET, "ensure_active_toolchain");
  auto found = TRY(find_override(cfg));
  if (found) {
    auto& [config, source] = *found;
    auto name = config.into_local_name();
    if (const auto* official = config.official()) {
      auto [status, tc] = TRY(ensure_installed(cfg, *official, force_non_host, verbose));
      return EnsuredToolchain{std::move(name), status, std::move(source)};
    }
    TRY(Toolchain::from_active_source(cfg, name, source));
    return EnsuredToolchain{std::move(name), UpdateSummaryStatus::unchanged(), std::move(source)};
  }
  auto def = TRY(default_toolchain(cfg));
  if (!def) return std::unexpected(errors::toolchain_not_selected_error(cfg.process().name()));
  toolchain::LocalToolchainName name(*def);
  if (const auto* desc = def->official()) {
    auto [status, tc] = TRY(ensure_installed(cfg, OfficialOverride{*desc, {}, {}, std::nullopt}, force_non_host, verbose));
    return EnsuredToolchain{std::move(name), status, ActiveSource::default_toolchain()};
  }
  TRY(Toolchain::from_active_source(cfg, name, ActiveSource::default_toolchain()));
  return EnsuredToolchain{std::move(name), UpdateSummaryStatus::unchanged(), ActiveSource::default_toolchain()};
}

Result<std::optional<ActiveToolchain>> resolve_active_toolchain_with_install(config::Cfg& cfg,
                                                                            std::optional<bool> install) {
  bool decision = install ? *install : TRY(cfg.should_auto_install());
  if (!decision) return active_toolchain(cfg);
  auto ensured = ensure_active_toolchain(cfg, config::ForceNonHost::Yes, Verbose::No);
  if (!ensured) {
    const auto* e = ensured.error().find<MorvelError>();
    if (e && e->is<morvel_error::ToolchainNotSelected>()) return std::nullopt;
    return std::unexpected(ensured.error());
  }
  return ActiveToolchain{std::move(ensured->name), std::move(ensured->source)};
}

Result<std::pair<Toolchain, UpdateSummaryStatus>> toolchain_and_update_hash(config::Cfg& cfg,
                                                                           toolchain::LocalToolchainName name,
                                                                           InstallIfMissing install_if_missing) {
  auto opened = Toolchain::open(cfg, name);
  if (opened) return std::pair{std::move(*opened), UpdateSummaryStatus::unchanged()};
  const auto* named = name.named();
  if (is_not_installed(opened.error()) && install_if_missing == InstallIfMissing::Yes && named && named->official()) {
    auto [status, tc] = TRY(install_missing(std::move(opened.error())));
    return std::pair{std::move(tc), status};
  }
  return std::unexpected(Error::from(std::move(opened.error())));
}

Result<std::pair<Toolchain, ActiveSource>> active_toolchain_or_install(config::Cfg& cfg,
                                                                      std::optional<ActiveToolchain> named) {
  if (!named) {
    auto active = TRY(resolve_active_toolchain_with_install(cfg, std::nullopt));
    if (!active) return std::unexpected(errors::toolchain_not_selected_error(cfg.process().name()));
    auto opened = Toolchain::open(cfg, std::move(active->first));
    if (!opened) return std::unexpected(Error::from(std::move(opened.error())));
    return std::pair{std::move(*opened), std::move(active->second)};
  }
  auto install = TRY(cfg.should_auto_install()) ? InstallIfMissing::Yes : InstallIfMissing::No;
  auto [tc, status] = TRY(toolchain_and_update_hash(cfg, std::move(named->first), install));
  return std::pair{std::move(tc), std::move(named->second)};
}

}  // namespace morvel::local
