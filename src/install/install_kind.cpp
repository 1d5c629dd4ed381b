#include "install/install_kind.hpp"

#include "distribution/config.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "install/distributable.hpp"
#include "install/install_lock.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::install {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view INSTALL_KIND_TARGET = "morvel::install";
}

const config::Cfg& InstallKind::cfg() const {
  if (const auto* d = std::get_if<Dist>(&m_kind)) return *d->options.config;
  return *std::get<Link>(m_kind).cfg;
}

std::string InstallKind::local_name_string() const {
  if (const auto* d = std::get_if<Dist>(&m_kind)) return d->options.toolchain->to_string();
  return std::get<Link>(m_kind).dest.str();
}

toolchain::LocalToolchainName InstallKind::local_name() const {
  if (const auto* d = std::get_if<Dist>(&m_kind)) return toolchain::LocalToolchainName(*d->options.toolchain);
  return toolchain::LocalToolchainName(std::get<Link>(m_kind).dest);
}

fs::path InstallKind::dest_path() const { return cfg().toolchain_path(local_name()); }

// Whether the toolchain changed.
Result<bool> InstallKind::install_dist(Dist& d, const fs::path& dest, std::optional<InstallLock>& held) {
  // Another process may be installing or changing the same toolchain (two
  // proxies in a parallel build, a `component add`): wait for it, then work
  // on what it left. A change a killed process left half done is undone once
  // the lock is held, so that what follows sees the toolchain as it was
  // before that change.
  const InstallLock& lock = held.emplace(TRY(InstallLock::acquire(cfg().toolchains_dir, local_name_string())));
  std::error_code ec;
  if (!d.options.toolchain_exists) {
    if (fs::exists(dest / "lib" / "zarnlib" / dist::Config::FILE_NAME, ec)) {
      log::debug(INSTALL_KIND_TARGET, "toolchain {} was installed meanwhile; updating it", local_name_string());
      TRY(carry_on_as_update(d));
    }
  } else {
    // Uninstalled while this update waited: the user's removal stands. (A
    // folder that the repair of a killed first install removed is installed
    // afresh.)
    TRY(lock.expect_still_installed(dest, local_name_string()));
  }
  auto hash = TRY(d.options.install_into(dist::InstallPrefix{dest}, std::nullopt));
  if (!hash) return false;
  TRY(utils::write_file("update hash", d.options.update_hash_file, *hash));
  return true;
}

// The toolchain a fresh install was going to make is there now: update it
// instead, still with everything this install was asked for (its components,
// targets and profile), and report it as an update.
Result<void> InstallKind::carry_on_as_update(Dist& d) {
  auto existing = DistToolchain::from_name(const_cast<config::Cfg&>(cfg()), *d.options.toolchain);
  if (!existing) return std::unexpected(Error::from(std::move(existing.error())));
  // Only the installed date and version are taken: the options stay those
  // of an install, so the profile's components are added to what is there.
  d.options.installed_date_version =
      existing->installed_version(d.options, DistToolchain::AllowDowngrade::No).installed_date_version;
  return {};
}

Result<local::UpdateSummaryStatus> InstallKind::install() && {
  log::Span span(log::Level::Trace, INSTALL_KIND_TARGET, "install");
  auto run = [&]() -> Result<local::UpdateSummaryStatus> {
    TRY(cfg().process().io_thread_count());
    const std::string name = local_name_string();
    const fs::path dest = dest_path();
    auto* dist = std::get_if<Dist>(&m_kind);
    if (dist && dist->options.installed_date_version)
      log::debug(INSTALL_KIND_TARGET, "updating existing install for '{}'", name);
    else
      log::debug(INSTALL_KIND_TARGET, "installing toolchain {}", name);
    log::debug(INSTALL_KIND_TARGET, "toolchain directory: {}", text::display(dest));

    bool changed = true;
    // Held to the check at the end: an uninstall waiting for it comes after
    // that check, never between the install and it.
    std::optional<InstallLock> held;
    if (dist) {
      changed = TRY(install_dist(*dist, dest, held));
    } else {
      const auto& link = std::get<Link>(m_kind);
      // The old toolchain goes before the link is made: a source reached
      // through it (the toolchain folder itself, a folder in it, a link
      // leading there) would be deleted, or left a link to itself.
      if (TRY(utils::resolution_enters(link.source, dest)))
        return std::unexpected(
            Error::fmt("cannot link toolchain '{}' to '{}': that path leads into '{}', which the link would replace",
                       name, text::display(link.source), text::display(dest)));
      // Two links of one name at once take turns: each clears the side name
      // the other makes its new link at. The bulk removals wait for it too.
      // (Taken once the link is sure to be made: a refused one makes
      // nothing.)
      held.emplace(TRY(InstallLock::acquire(cfg().toolchains_dir, name)));
      // A link already there is replaced by the new one in one step instead:
      // a tool run meanwhile finds one of them.
      std::error_code link_ec;
      if (!fs::is_symlink(dest, link_ec) && TRY(utils::dir_exists("install", dest)))
        TRY(utils::remove_dir("install", dest));
      TRY(utils::symlink_dir(link.source, dest));
    }
    local::UpdateSummaryStatus status = local::UpdateSummaryStatus::unchanged();
    if (!changed) {
      log::debug(INSTALL_KIND_TARGET, "toolchain is already up to date");
    } else {
      log::debug(INSTALL_KIND_TARGET, "toolchain {} installed", name);
      if (dist && dist->options.installed_date_version)
        status = local::UpdateSummaryStatus::updated(dist->options.installed_date_version->second.get());
      else
        status = local::UpdateSummaryStatus::installed();
    }

    // A test may hold the install here, its work done and checked next.
    utils::test_hold("installed");
    auto present = local::Toolchain::exists(cfg(), local_name());
    if (!present) return std::unexpected(Error::from(present.error()));
    if (!*present) return std::unexpected(Error::from(MorvelError{morvel_error::ToolchainNotInstallable{name}}));
    return status;
  };
  auto r = run();
  if (!r) log::event(log::Level::Trace, INSTALL_KIND_TARGET, "install failed", {{"error", r.error().to_string()}});
  return r;
}

}  // namespace morvel::install
