#include "install/on_demand_installer.hpp"

#include <algorithm>

#include "distribution/install_io.hpp"
#include "distribution/manifestation.hpp"
#include "install/distributable.hpp"
#include "install/install_kind.hpp"
#include "install/install_lock.hpp"
#include "local/on_demand.hpp"
#include "platform/process_info.hpp"
#include "utils/cancel.hpp"

namespace morvel::install {

namespace {

// Whether an installed toolchain already has every requested component and target.
Result<bool> has_everything(const DistToolchain& tc, const local::DistInstallRequest& req) {
  dist::InstallPrefix prefix{tc.toolchain().path()};
  auto m = TRY(dist::Manifestation::open(prefix, req.desc->target));
  auto manifest = TRY(m.load_manifest());
  if (!manifest) return TRY(prefix.legacy_components_installed());
  auto config = TRY(m.read_config()).value_or(dist::Config{});
  auto rows = TRY(manifest->component_statuses(req.desc->target, config.components));
  for (const auto& name : req.components)
    if (std::none_of(rows.begin(), rows.end(), [&](const dist::ComponentInfo& r) {
          return r.installed && manifest->short_name(r.component) == name;
        }))
      return false;
  for (const auto& target : req.targets)
    if (std::none_of(rows.begin(), rows.end(), [&](const dist::ComponentInfo& r) {
          return r.installed && r.component.pkg == "zarn-std" && r.component.target && r.component.target->text == target;
        }))
      return false;
  return true;
}

Result<local::UpdateSummaryStatus> install_requested(config::Cfg& cfg, const local::DistInstallRequest& req) {
  auto options = TRY(dist::DistInstallOptions::create(req.components, req.targets, *req.desc, req.profile,
                                                      req.force ? dist::Force::Yes : dist::Force::No, cfg));
  if (!req.exists) {
    auto [status, tc] = TRY(DistToolchain::install(std::move(options)));
    return status;
  }
  auto tc = DistToolchain::from_name(cfg, *req.desc);
  if (!tc) return std::unexpected(Error::from(std::move(tc.error())));
  if (TRY(has_everything(*tc, req))) return local::UpdateSummaryStatus::unchanged();
  return InstallKind(Dist{tc->installed_version(std::move(options), DistToolchain::AllowDowngrade::No)}).install();
}

Result<local::UpdateSummaryStatus> install_on_demand(config::Cfg& cfg, const local::DistInstallRequest& req) {
  // The proxy's start-up left this to the install.
  platform::neutralise_file_size_signal();
  auto status = TRY(install_requested(cfg, req));
  // Ctrl-C or SIGTERM caught while the change ran, too late to stop it (it
  // had committed): the install stands, but the user asked to stop, so the
  // tool it was for does not start, and the exit status tells of the signal.
  TRY(utils::check_interrupt());
  return status;
}

}  // namespace

void register_dist_installer() {
  // Without download and unpacking layers, a missing toolchain keeps being
  // reported as missing rather than failing to install.
  if (dist::install_io()) local::set_dist_installer(install_on_demand);
}

}  // namespace morvel::install
