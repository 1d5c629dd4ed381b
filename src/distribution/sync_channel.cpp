/*
 * Brings one toolchain prefix up to date with the server for a SyncRequest. sync_channel opens the
 * prefix's Manifestation and takes a prefetched channel manifest or downloads one. It hands that
 * manifest to `modern`, which builds a sorted change set from the profile, the named components
 * and the extra targets and applies it through Manifestation::update. When the server reports that
 * the manifest does not exist, `legacy` instead finds the combined tarball for the target,
 * uninstalls every registered component and installs the tarball's components in one transaction.
 * Both paths return the new update hash after a change, and an empty optional when the download
 * layer reports nothing to fetch.
 */
#include "distribution/sync_channel.hpp"

#include <algorithm>
#include <tuple>

#include "config/dist_server.hpp"
#include "distribution/component/components.hpp"
#include "distribution/component/temp_cleanup.hpp"
#include "distribution/manifestation.hpp"
#include "download/progress_line.hpp"
#include "errors/dist_resolve_error.hpp"
#include "errors/morvel_error.hpp"
#include "log/log.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::dist {

namespace {

using component::Transaction;

constexpr std::string_view SYNC_CHANNEL_TARGET = "morvel::dist";

// Gives the MorvelError inside an error, or null; callers use it to pick out particular failures
// and translate them.
const MorvelError* outer_morvel_error(const Error& e) { return e.find<MorvelError>(); }

// Components in the order the change set lists them: package, then target
// (none first), then the extension flag.
bool component_less(const Component& a, const Component& b) {
  return std::tie(a.pkg, a.target, a.is_extension) < std::tie(b.pkg, b.target, b.is_extension);
}

Result<std::optional<std::string>> modern(SyncRequest& req, ManifestWithHash fetched,
                                          const config::DownloadOptions& options, std::string& fetched_date,
                                          const Manifestation& manifestation) {
  const Manifest& m = fetched.manifest;
  const toolchain::ToolchainDesc& desc = *req.toolchain;
  // Logs the compiler package's version only when the manifest has a "zarn" package.
  if (auto zarn = m.packages.find("zarn"); zarn != m.packages.end())
    log::info(SYNC_CHANNEL_TARGET, "latest update on {} for version {}", m.date, zarn->second.version);
  else
    log::info(SYNC_CHANNEL_TARGET, "latest update on {}", m.date);

  std::vector<Component> profile_components;
  // Profile components are resolved for the request's target only; a request without a profile
  // adds none.
  if (req.profile) profile_components = TRY(m.profile_components(*req.profile, desc.target));
  // This entry's component list decides below which named components drop their target.
  const TargetedPackage* zarn = TRY(m.zarn_entry(desc.target));

  // One entry per package and target; the first one in keeps its flag.
  std::vector<Component> set;
  // Profile components are inserted first, so for a package and target that a named component
  // shares, the profile's entry is the one kept.
  auto insert = [&](Component c) {
    if (!c.is_listed_in(set)) set.push_back(std::move(c));
  };
  for (auto& c : profile_components) insert(std::move(c));
  for (const auto& name : req.components) {
    Component c{name, desc.target, false};
    // A renamed component is looked up under its new name.
    if (auto renamed = m.apply_rename(c)) c = std::move(*renamed);
    auto it = std::find_if(zarn->components.begin(), zarn->components.end(),
                           [&](const Component& z) { return z.pkg == c.pkg; });
    // A package that zarn lists with no target is requested as target-independent. For example, a
    // name listed as {pkg, none} among zarn's components becomes Component{pkg, none, false}.
    if (it != zarn->components.end() && !it->target) c = Component{c.pkg, std::nullopt, false};
    insert(std::move(c));
  }
  // Each extra target adds that target's standard library component, zarn-std.
  for (const auto& t : req.targets) insert(Component{"zarn-std", TargetTuple(t), false});
  // Sorting makes the change set independent of the order in which the request listed names.
  std::sort(set.begin(), set.end(), component_less);

  // The date reaches the caller even if the update below fails.
  fetched_date = m.date;
  ComponentChanges changes{std::move(set), {}};
  // The call's result is not used; it only has to run before update touches the toolchain.
  if (req.installed_version) req.installed_version->get();
  auto outcome = manifestation.update(m, changes, req.force, options, desc, true);
  if (!outcome) {
    const MorvelError* e = outer_morvel_error(outcome.error());
    // RequestedComponentsUnavailable becomes the resolver's ToolchainComponentsMissing, carrying
    // the same components, reverse renames and toolchain; other errors pass through unchanged.
    if (const auto* u = e ? e->as<morvel_error::RequestedComponentsUnavailable>() : nullptr)
      return std::unexpected(Error::from(
          DistResolveError(dist_resolve_error::ToolchainComponentsMissing{u->components, u->reverse_renames, u->toolchain})));
    return std::unexpected(std::move(outcome.error()));
  }
  // Any outcome other than Changed yields no hash.
  if (*outcome == UpdateOutcome::Changed) return std::optional<std::string>(fetched.update_hash);
  return std::optional<std::string>();
}

std::vector<std::string> lines_of(std::string_view text) { return component::split_lines(text); }

// A legacy server publishes either one archive per version channel, named
// zarn-<version>-<target>.tar.gz, or, for other channels, a text list of archive names relative to
// the package directory.
Result<std::optional<std::string>> legacy(SyncRequest& req, const config::DownloadOptions& options,
                                          const config::Cfg& cfg, const Manifestation& manifestation, InstallIo& io) {
  const toolchain::ToolchainDesc& desc = *req.toolchain;
  // The archives of a dated toolchain sit under a directory named after its date.
  std::string package_dir = desc.date ? fmt::format("{}/{}", cfg.dist_root_url, *desc.date) : cfg.dist_root_url;

  std::vector<std::string> urls;
  if (desc.channel.kind() == toolchain::Channel::Kind::Version) {
    urls.push_back(fmt::format("{}/zarn-{}-{}.tar.gz", package_dir, desc.channel.to_string(), desc.target.text));
  } else {
    std::string list_url = TRY(desc.manifest_path(cfg.dist_root_url, cfg.process()));
    // The list is fetched with no update hash and no progress status, and its size is capped at
    // MANIFEST_MAX_SIZE.
    auto list = io.download_and_check(options, list_url, std::nullopt, nullptr, "", MANIFEST_MAX_SIZE);
    if (!list) {
      const MorvelError* e = outer_morvel_error(list.error());
      // A checksum failure is returned as is, a missing list becomes MissingReleaseForToolchain,
      // and any other error gets the channel named in its context.
      if (e && e->is<morvel_error::ChecksumFailed>()) return std::unexpected(std::move(list.error()));
      if (e && e->is<morvel_error::DownloadNotExists>())
        return std::unexpected(Error::from(DistResolveError(dist_resolve_error::MissingReleaseForToolchain{desc.channel_with_date()})));
      return std::unexpected(list.error().context(fmt::format("failed to download manifest for '{}'", desc.channel_with_date())));
    }
    // The download layer returned nothing, so there is nothing to install.
    if (!*list) return std::optional<std::string>();
    std::string text = TRY(utils::read_file("manifest", (*list)->file.path()));
    // Each line names one archive; for example, the line "a.tar.gz" gives
    // "<package_dir>/a.tar.gz".
    for (const auto& line : lines_of(text)) urls.push_back(fmt::format("{}/{}", package_dir, line));
  }

  auto run = [&]() -> Result<std::optional<std::string>> {
    // A prefix that holds an installed-components configuration is refused here, before any
    // archive is downloaded.
    if (TRY(manifestation.read_config()))
      return std::unexpected(Error::msg("the server unexpectedly provided an obsolete version of the distribution manifest"));
    std::string wanted = fmt::format("{}.tar.gz", desc.target.text);
    // The first URL that contains "<target>.tar.gz" anywhere is taken; for target x86,
    // "…/zarn-1.0-x86.tar.gz" matches.
    auto url = std::find_if(urls.begin(), urls.end(), [&](const std::string& u) { return u.find(wanted) != std::string::npos; });
    if (url == urls.end()) return std::unexpected(Error::fmt("binary package was not provided for '{}'", desc.target.text));
    std::string address = config::default_dist_server(*url, options.tmp_cx->dist_server());
    // The one archive of a legacy server has its own line, named after it.
    progress::MultiProgress bars(options.progress);
    auto line = download::add_download_line(bars, "zarn", 4);
    auto tarball = TRY(
        io.download_and_check(options, address, req.update_hash, line.status.get(), ".tar.gz", download::NO_MAX_SIZE));
    if (!tarball) return std::optional<std::string>();
    if (req.installed_version) req.installed_version->get();
    log::info(SYNC_CHANNEL_TARGET, "installing component zarn");

    // A prefix given in the request takes precedence over the manifestation's own.
    const InstallPrefix& prefix = req.prefix ? *req.prefix : manifestation.prefix();
    component::clear_ended_temp_items(*options.tmp_cx, prefix.path);
    // The transaction lives in an optional because each uninstall and install consumes it and
    // returns the next one, which is emplaced back.
    std::optional<Transaction> tx;
    tx.emplace(prefix, options.tmp_cx);
    // Every registered component is uninstalled before the tarball's components go in.
    for (const auto& c : TRY(manifestation.installation().list())) tx.emplace(TRY(c.uninstall(std::move(*tx))));
    auto dir = TRY(options.tmp_cx->new_directory());
    auto package = TRY(io.unpack(options, tarball->file.path(), BinaryCompression::GZip, std::move(dir)));
    // Every component the tarball lists is installed into the same transaction.
    for (const auto& name : package->components())
      tx.emplace(TRY(package->install(manifestation.installation(), name, std::nullopt, std::move(*tx))));
    // The interrupt check comes last, so once an interrupt is seen nothing is committed.
    TRY(utils::check_interrupt());
    TRY(std::move(*tx).commit());
    return std::optional<std::string>(tarball->update_hash);
  };
  auto r = run();
  if (!r) {
    // A missing archive gets the toolchain's full name in its context; any other error is returned
    // unchanged.
    const MorvelError* e = outer_morvel_error(r.error());
    if (e && e->is<morvel_error::DownloadNotExists>())
      return std::unexpected(r.error().context(fmt::format("could not download nonexistent zarn version `{}`", desc.to_string())));
  }
  return r;
}

}  // namespace

Result<std::optional<std::string>> sync_channel(SyncRequest req, const config::DownloadOptions& options,
                                                std::string& fetched_date, const config::Cfg& cfg) {
  const toolchain::ToolchainDesc& desc = *req.toolchain;
  // Both req.toolchain and req.prefix must be set, because they are dereferenced here without a
  // check.
  Manifestation manifestation = TRY(Manifestation::open(*req.prefix, desc.target));
  log::info(SYNC_CHANNEL_TARGET, "syncing channel updates for {}", desc.to_string());
  InstallIo* io = TRY(install_io());

  std::optional<ManifestWithHash> fetched;
  // A prefetched manifest skips the download entirely.
  if (req.prefetched) {
    fetched = std::move(req.prefetched);
  } else {
    // The stored hash may only skip the channel when nothing beyond it was
    // asked for (a profile is asked for only by an install, which may find
    // the toolchain another process installed meanwhile).
    std::optional<fs::path> update_hash;
    // Unless the prefix already holds a channel manifest, no stored hash is passed.
    if (TRY(req.prefix->find_channel_manifest()) && req.components.empty() && req.targets.empty() && !req.profile)
      update_hash = req.update_hash;
    auto r = io->download_channel_manifest(options, update_hash, desc, cfg);
    if (!r) {
      const MorvelError* e = outer_morvel_error(r.error());
      // Only a missing manifest falls back to the legacy format, which reuses the same
      // manifestation and IO.
      if (e && e->is<morvel_error::DownloadNotExists>()) {
        log::debug(SYNC_CHANNEL_TARGET, "manifest not found; trying legacy manifest");
        return legacy(req, options, cfg, manifestation, *io);
      }
      return std::unexpected(std::move(r.error()));
    }
    // The download layer reported nothing to fetch, so there is no update hash.
    if (!*r) return std::optional<std::string>();
    fetched = std::move(**r);
  }
  return modern(req, std::move(*fetched), options, fetched_date, manifestation);
}

}  // namespace morvel::dist
