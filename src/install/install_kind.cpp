#include "install/install_kind.hpp"

#include "dist/component/journal.hpp"
#include "dist/config.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "install/install_lock.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "utils/utils.hpp"

namespace morvel::install {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view TARGET = "morvel::install";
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
Result<bool> InstallKind::install_dist(const Dist& d, const fs::path& dest) {
  const auto& o = d.options;
  // Another process may be installing the same toolchain (two proxies in a
  // parallel build): wait for it, and then do nothing if it left the
  // toolchain that a fresh install was going to make.
  InstallLock lock = TRY(InstallLock::acquire(cfg().toolchains_dir, local_name_string()));
  // A change a killed process left half done is undone first, so that what
  // follows sees the toolchain as it was before that change.
  TRY(dist::component::recover_interrupted_change(dest));
  if (!o.toolchain_exists) {
    std::error_code ec;
    if (fs::exists(dest / "lib" / "zarnlib" / dist::Config::FILE_NAME, ec)) {
      log::debug(TARGET, "toolchain {} was installed meanwhile", local_name_string());
      return false;
    }
  }
  auto hash = TRY(o.install_into(dist::InstallPrefix{dest}, std::nullopt));
  if (!hash) return false;
  TRY(utils::write_file("update hash", o.update_hash_file, *hash));
  return true;
}

Result<local::UpdateSummaryStatus> InstallKind::install() && {
  log::Span span(log::Level::Trace, TARGET, "install");
  auto run = [&]() -> Result<local::UpdateSummaryStatus> {
    TRY(cfg().process().io_thread_count());
    const std::string name = local_name_string();
    const fs::path dest = dest_path();
    const auto* dist = std::get_if<Dist>(&m_kind);
    if (dist && dist->options.installed_date_version)
      log::debug(TARGET, "updating existing install for '{}'", name);
    else
      log::debug(TARGET, "installing toolchain {}", name);
    log::debug(TARGET, "toolchain directory: {}", text::display(dest));

    bool changed = true;
    if (dist) {
      changed = TRY(install_dist(*dist, dest));
    } else {
      const auto& link = std::get<Link>(m_kind);
      std::error_code ec;
      if (fs::exists(dest, ec)) TRY(utils::remove_dir("install", dest));
      TRY(utils::symlink_dir(link.source, dest));
    }
    local::UpdateSummaryStatus status = local::UpdateSummaryStatus::unchanged();
    if (!changed) {
      log::debug(TARGET, "toolchain is already up to date");
    } else {
      log::debug(TARGET, "toolchain {} installed", name);
      if (dist && dist->options.installed_date_version)
        status = local::UpdateSummaryStatus::updated(dist->options.installed_date_version->second.get());
      else
        status = local::UpdateSummaryStatus::installed();
    }

    auto present = local::Toolchain::exists(cfg(), local_name());
    if (!present) return std::unexpected(Error::from(present.error()));
    if (!*present) return std::unexpected(Error::from(MorvelError{morvel_error::ToolchainNotInstallable{name}}));
    return status;
  };
  auto r = run();
  if (!r) log::event(log::Level::Trace, TARGET, "install failed", {{"error", r.error().to_string()}});
  return r;
}

}  // namespace morvel::install
