#include "install/install_kind.hpp"

#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "utils/utils.hpp"

namespace morvel::install {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view TARGET = "morvel::install";
}

config::Cfg& InstallKind::cfg() const { return *std::get<Link>(m_kind).cfg; }

std::string InstallKind::local_name_string() const { return std::get<Link>(m_kind).dest.str(); }

toolchain::LocalToolchainName InstallKind::local_name() const {
  return toolchain::LocalToolchainName(std::get<Link>(m_kind).dest);
}

fs::path InstallKind::dest_path() const { return cfg().toolchain_path(local_name()); }

Result<local::UpdateSummaryStatus> InstallKind::install() && {
  log::Span span(log::Level::Trace, TARGET, "install");
  auto run = [&]() -> Result<local::UpdateSummaryStatus> {
    TRY(cfg().process().io_thread_count());
    const std::string name = local_name_string();
    const fs::path dest = dest_path();
    log::debug(TARGET, "installing toolchain {}", name);
    log::debug(TARGET, "toolchain directory: {}", text::display(dest));

    const auto& link = std::get<Link>(m_kind);
    std::error_code ec;
    if (fs::exists(dest, ec)) TRY(utils::remove_dir("install", dest));
    TRY(utils::symlink_dir(link.source, dest));
    log::debug(TARGET, "toolchain {} installed", name);

    auto present = local::Toolchain::exists(cfg(), local_name());
    if (!present) return std::unexpected(Error::from(present.error()));
    if (!*present) return std::unexpected(Error::from(MorvelError{morvel_error::ToolchainNotInstallable{name}}));
    return local::UpdateSummaryStatus::installed();
  };
  auto r = run();
  if (!r) log::event(log::Level::Trace, TARGET, "install failed", {{"error", r.error().to_string()}});
  return r;
}

}  // namespace morvel::install
