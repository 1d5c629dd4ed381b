/*
 * Wraps an installed official toolchain with its description so the distribution layer can read
 * and change it. The from_name, try_from_toolchain and from_partial factories open it; the last
 * two refuse any toolchain without an official description, and install runs a Dist install and
 * then reopens the result. Reads go through get_manifestation, then load_installed_manifest.
 * add_component and remove_component hold the install lock, resolve renames and target-less forms
 * against the manifest, and pass the accepted set to change. An unmatched name ends in an error
 * carrying a suggestion from component_suggestion.
 */
#include "install/distributable.hpp"

#include <algorithm>

#include "distribution/manifestation.hpp"
#include "errors/component_text.hpp"
#include "errors/morvel_error.hpp"
#include "install/install_kind.hpp"
#include "install/install_lock.hpp"
#include "install/known_targets.hpp"
#include "local/on_demand.hpp"
#include "log/log.hpp"
#include "utils/similarity.hpp"

namespace morvel::install {

namespace {

constexpr std::string_view DISTRIBUTABLE_TARGET = "morvel::toolchain::distributable";

// Package plus target text, the form quoted_description takes to describe a component in an error.
ComponentRef ref(const dist::Component& c) {
  return ComponentRef{c.pkg, c.target ? std::optional(c.target->text) : std::nullopt};
}

// An empty string for a target-less component, so target comparisons below treat all target-less
// components as having the same target.
std::string target_text(const dist::Component& c) { return c.target ? c.target->text : std::string(); }

// The same package without a target, tried when the manifest lists or the config installs the
// package only in its target-less form.
dist::Component wildcard(const dist::Component& c) { return dist::Component{c.pkg, std::nullopt, false}; }

}  // namespace

// TRY_TYPED keeps the failure a MorvelError, which from_name's return type requires.
std::expected<DistToolchain, MorvelError> DistToolchain::from_name(config::Cfg& cfg, toolchain::ToolchainDesc desc) {
  auto tc = TRY_TYPED(local::Toolchain::open(cfg, toolchain::LocalToolchainName(desc)));
  return DistToolchain(std::move(tc), std::move(desc));
}

// Only a named toolchain whose name has an official description passes; the toolchain is then
// copied into the new value.
Result<DistToolchain> DistToolchain::try_from_toolchain(const local::Toolchain& tc) {
  const auto* named = tc.name().named();
  const auto* desc = named ? named->official() : nullptr;
  if (!desc) return std::unexpected(Error::from(MorvelError{morvel_error::ComponentsUnsupported{tc.name().to_string()}}));
  return DistToolchain(tc, *desc);
}

Result<DistToolchain> DistToolchain::from_partial(config::Cfg& cfg,
                                                  const std::optional<toolchain::PartialToolchainDesc>& desc,
                                                  local::ActiveSource source) {
  // The source that chose the toolchain is not needed here and is dropped.
  auto [tc, unused_source] = TRY(local::local_toolchain_or_active(cfg, desc, std::move(source)));
  return try_from_toolchain(tc);
}

Result<std::pair<local::UpdateSummaryStatus, DistToolchain>> DistToolchain::install(dist::DistInstallOptions options) {
  log::Span span(log::Level::Trace, DISTRIBUTABLE_TARGET, "install");
  auto* cfg = const_cast<config::Cfg*>(options.config);
  // Copied before the lambda moves `options` into the Dist, because the toolchain is reopened by
  // this description afterwards.
  toolchain::ToolchainDesc desc = *options.toolchain;
  auto run = [&]() -> Result<std::pair<local::UpdateSummaryStatus, DistToolchain>> {
    auto status = TRY(InstallKind(Dist{std::move(options)}).install());
    auto tc = local::Toolchain::open(*cfg, toolchain::LocalToolchainName(desc));
    if (!tc) return std::unexpected(Error::from(std::move(tc.error())));
    return std::pair{status, DistToolchain(std::move(*tc), desc)};
  };
  auto r = run();
  if (!r) log::event(log::Level::Trace, DISTRIBUTABLE_TARGET, "install failed", {{"error", r.error().to_string()}});
  return r;
}

dist::DistInstallOptions DistToolchain::installed_version(dist::DistInstallOptions options,
                                                          AllowDowngrade downgrade) const {
  // `options` is taken by value, changed and returned, so the caller's copy is untouched.
  options.allow_downgrade = downgrade == AllowDowngrade::Yes;
  options.toolchain_exists = true;
  auto m = load_installed_manifest();
  // Any failure to load the manifest clears the installed date and version, so the update runs
  // without a known installed version.
  if (m)
    options.installed_date_version =
        std::pair{m->date, dist::CompilerVersion([tc = m_toolchain] { return tc.zezid_version(); })};
  else options.installed_date_version.reset();
  return options;
}

Result<dist::Manifestation> DistToolchain::get_manifestation() const {
  log::Span span(log::Level::Trace, DISTRIBUTABLE_TARGET, "get_manifestation");
  return dist::Manifestation::open(dist::InstallPrefix{m_toolchain.path()}, m_desc.target);
}

Result<dist::Manifest> DistToolchain::load_installed_manifest() const {
  log::Span span(log::Level::Trace, DISTRIBUTABLE_TARGET, "get_manifest");
  auto m = TRY(get_manifestation());
  auto manifest = TRY(m.load_manifest());
  if (manifest) return std::move(*manifest);
  // Checked only when no manifest was found. Legacy components yield the v1 error; otherwise the
  // manifest is reported missing.
  if (TRY(dist::InstallPrefix{m_toolchain.path()}.legacy_components_installed()))
    return std::unexpected(Error::from(MorvelError{morvel_error::ComponentsUnsupportedV1{m_desc.to_string()}}));
  return std::unexpected(Error::from(MorvelError{morvel_error::MissingManifest{m_desc.to_string()}}));
}

Result<std::vector<dist::ComponentInfo>> DistToolchain::components() const {
  auto m = TRY(get_manifestation());
  // A missing config file counts as no components installed.
  auto config = TRY(m.read_config()).value_or(dist::Config{});
  auto manifest = TRY(load_installed_manifest());
  return manifest.component_statuses(m_desc.target, config.components);
}

Result<void> DistToolchain::change(const dist::Manifest& m, dist::ComponentChanges changes) const {
  auto manifestation = TRY(get_manifestation());
  auto options = config::DownloadOptions::from_cfg(m_toolchain.cfg());
  TRY(manifestation.update(m, changes, false, options, m_desc, false));
  return {};
}

Result<InstallLock> DistToolchain::lock() const {
  // Acquiring the lock may undo an interrupted change, which is why the toolchain's existence is
  // checked only after acquisition.
  auto held = TRY(InstallLock::acquire(m_toolchain.cfg().toolchains_dir, m_desc.to_string()));
  TRY(held.expect_still_installed(m_toolchain.path(), m_desc.to_string()));
  return held;
}

Result<void> DistToolchain::add_component(std::vector<dist::Component> requested) const {
  // Held until `change` returns, so the manifest read here is still current when the update
  // applies it.
  auto held = TRY(lock());
  auto manifestation = TRY(get_manifestation());
  auto manifest = TRY(load_installed_manifest());
  auto zarn = manifest.zarn_entry(m_desc.target);
  if (!zarn) return std::unexpected(Error::msg("installed manifest should have a known target"));
  const auto& listed = (*zarn)->components;

  std::vector<dist::Component> accepted;
  // The first component that matches neither form returns an error before `change` runs, so a
  // partly bad request changes nothing.
  for (auto c : requested) {
    if (auto renamed = manifest.apply_rename(c)) c = std::move(*renamed);
    if (c.is_listed_in(listed)) {
      accepted.push_back(std::move(c));
      continue;
    }
    if (wildcard(c).is_listed_in(listed)) {
      accepted.push_back(wildcard(c));
      continue;
    }
    // The installed set is read only on this failure path, for the suggestion.
    auto installed = TRY(manifestation.read_config()).value_or(dist::Config{}).components;
    auto suggestion = component_suggestion(c, installed, manifest, false);
    bool target_offered = std::any_of(listed.begin(), listed.end(),
                                      [&](const dist::Component& l) { return target_text(l) == target_text(c); });
    // No listed component shares this target, so the error concerns the target. A known target is
    // unavailable for this toolchain; an unknown one gets the suggestion.
    if (!target_offered) {
      if (!c.target) return std::unexpected(Error::msg("component target should be known"));
      if (find_known_target(c.target->text))
        return std::unexpected(Error::from(MorvelError{morvel_error::UnavailableTarget{m_desc.to_string(), c.target->text}}));
      return std::unexpected(Error::from(MorvelError{morvel_error::UnknownTarget{m_desc.to_string(), c.target->text, suggestion}}));
    }
    return std::unexpected(Error::from(MorvelError{morvel_error::UnknownComponents{
        m_desc.to_string(), {UnknownComponentInfo{manifest.short_name(c), quoted_description(ref(c), manifest.reverse_renames), suggestion}}}}));
  }
  return change(manifest, dist::ComponentChanges{std::move(accepted), {}});
}

// Matched against the installed config, not the manifest, because only what is installed can be
// removed.
Result<void> DistToolchain::remove_component(dist::Component c) const {
  auto held = TRY(lock());
  auto manifestation = TRY(get_manifestation());
  auto installed = TRY(manifestation.read_config()).value_or(dist::Config{}).components;
  auto manifest = TRY(load_installed_manifest());
  if (auto renamed = manifest.apply_rename(c)) c = std::move(*renamed);
  if (!c.is_listed_in(installed)) {
    if (!wildcard(c).is_listed_in(installed)) {
      auto suggestion = component_suggestion(c, installed, manifest, true);
      bool target_installed = std::any_of(installed.begin(), installed.end(),
                                          [&](const dist::Component& i) { return target_text(i) == target_text(c); });
      // A component listed without a target (such as the sources) that is
      // not installed is a component like any other, not a missing target.
      if (!target_installed && c.target)
        return std::unexpected(Error::from(MorvelError{morvel_error::TargetNotInstalled{m_desc.to_string(), c.target->text, suggestion}}));
      return std::unexpected(Error::from(MorvelError{morvel_error::UnknownComponents{
          m_desc.to_string(), {UnknownComponentInfo{manifest.short_name(c), quoted_description(ref(c), manifest.reverse_renames), suggestion}}}}));
    }
    // Removed in its target-less form, the form the config installs it under.
    c = wildcard(c);
  }
  return change(manifest, dist::ComponentChanges{{}, {std::move(c)}});
}

std::optional<std::string> DistToolchain::component_suggestion(const dist::Component& c,
                                                               const std::vector<dist::Component>& installed,
                                                               const dist::Manifest& m, bool only_installed) const {
  // A failure to compute statuses yields no suggestion instead of an error.
  auto rows = m.component_statuses(m_desc.target, installed);
  if (!rows) return std::nullopt;
  std::vector<dist::ComponentInfo> candidates;
  for (auto& r : *rows)
    if (!only_installed || r.installed) candidates.push_back(std::move(r));
  // A toolchain with nothing installed has nothing to suggest.
  if (candidates.empty()) return std::nullopt;

  // The typed name is compared once against each candidate's qualified name and once against its
  // raw "pkg-target" text, and the closer measure wins.
  std::string wanted = c.qualified_name(m);
  auto best = [&](auto text_of) {
    std::size_t best_i = 0, best_d = SIZE_MAX;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      std::size_t d = utils::damerau_levenshtein(text_of(candidates[i].component), wanted);
      // The strict comparison keeps the earliest candidate when distances tie.
      if (d < best_d) best_d = d, best_i = i;
    }
    return std::pair{best_i, best_d};
  };
  auto [short_i, short_d] = best([&](const dist::Component& k) { return k.qualified_name(m); });
  auto [raw_i, raw_d] = best([](const dist::Component& k) { return k.target ? k.pkg + "-" + k.target->text : k.pkg; });

  std::string suggestion;
  std::size_t deciding;
  // A tie goes to the qualified name. For example, short_d 2 and raw_d 1 picks the raw match.
  if (short_d > raw_d) {
    const auto& k = candidates[raw_i].component;
    // For the same package, only the target is suggested; otherwise the package name is suggested.
    suggestion = k.pkg == c.pkg ? target_text(k) : k.pkg;
    deciding = raw_d;
  } else {
    const auto& k = candidates[short_i].component;
    suggestion = m.short_name(k) == m.short_name(c) ? target_text(k) : m.short_name(k);
    deciding = short_d;
  }
  // A winning distance of 4 or more is too far to suggest anything; a distance of 3 still yields
  // the suggestion.
  if (deciding > 3) return std::nullopt;
  return suggestion;
}

Result<std::optional<dist::ManifestWithHash>> DistToolchain::available_dist_version() const {
  const config::Cfg& cfg = m_toolchain.cfg();
  std::optional<std::filesystem::path> update_hash;
  // The stored hash file is passed only when the prefix has a channel manifest. Otherwise there is
  // nothing to compare against, and the download is not skipped.
  if (TRY(dist::InstallPrefix{m_toolchain.path()}.find_channel_manifest())) update_hash = TRY(cfg.update_hash_file(m_desc, config::Cfg::CreateDir::No));
  auto options = config::DownloadOptions::from_cfg(cfg);
  dist::InstallIo* io = TRY(dist::install_io());
  return io->download_channel_manifest(options, update_hash, m_desc, cfg);
}

}  // namespace morvel::install
