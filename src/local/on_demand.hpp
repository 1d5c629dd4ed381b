#pragma once
// The toolchain a proxy or a command runs with: the named one, or the active
// one for the current directory, with the policy on installing a missing
// official toolchain (MORVEL_AUTO_INSTALL, then the settings' auto_install).

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "config/cfg.hpp"
#include "config/target_check.hpp"
#include "errors/error.hpp"
#include "local/active.hpp"
#include "local/toolchain.hpp"
#include "local/update_status.hpp"

namespace morvel::local {

// Whether the lookup of an installed toolchain is reported as it goes.
enum class Verbose { No, Yes };
// Whether a named official toolchain that is missing gets installed.
enum class InstallIfMissing { No, Yes };

struct EnsuredToolchain {
  toolchain::LocalToolchainName name;
  UpdateSummaryStatus status;
  ActiveSource source;
  std::optional<Toolchain> toolchain;  // the toolchain itself, as making sure of it opened it
};

// What installing an official toolchain from the distribution server needs
// to know. `exists`: the toolchain is there; it is completed with the
// components and targets when it lacks some, and left alone otherwise.
struct DistInstallRequest {
  const toolchain::ToolchainDesc* desc = nullptr;
  std::vector<std::string> components;
  std::vector<std::string> targets;
  toolchain::Profile profile = toolchain::Profile::Default;
  bool force = false;
  bool exists = false;
};
// Installs from the distribution server. The install layer, which sits
// above this one, registers it at start-up; without it a missing official
// toolchain stays missing.
using DistInstaller = std::function<Result<UpdateSummaryStatus>(config::Cfg&, const DistInstallRequest&)>;
void set_dist_installer(DistInstaller installer);

// After an automatic install: the warnings that tell the user it happened.
void auto_install_report(const config::Cfg& cfg, const toolchain::LocalToolchainName& name,
                         const UpdateSummaryStatus& status);

// An official toolchain with the components and targets an override asks
// for, installed when missing.
Result<std::pair<UpdateSummaryStatus, Toolchain>> ensure_installed(config::Cfg& cfg, const OfficialOverride& wanted,
                                                                   config::ForceNonHost force_non_host,
                                                                   Verbose verbose);
// The active toolchain, installed when it is an official one that is missing.
Result<EnsuredToolchain> ensure_active_toolchain(config::Cfg& cfg, config::ForceNonHost force_non_host,
                                                  Verbose verbose);
// The active toolchain, installing it when `install` says so (or, when
// absent, the policy does); nothing when no toolchain is chosen at all.
Result<std::optional<ActiveToolchain>> resolve_active_toolchain_with_install(config::Cfg& cfg,
                                                                            std::optional<bool> install);
// The named toolchain, installed first when it is a missing official one
// and InstallIfMissing::Yes is given.
Result<std::pair<Toolchain, UpdateSummaryStatus>> toolchain_and_update_hash(config::Cfg& cfg,
                                                                           toolchain::LocalToolchainName name,
                                                                           InstallIfMissing install_if_missing);
// The named toolchain when one is given, else the active one; under the
// install policy either way.
Result<std::pair<Toolchain, ActiveSource>> active_toolchain_or_install(config::Cfg& cfg,
                                                                      std::optional<ActiveToolchain> named);
// The official toolchain that `desc` names (completed against the default
// host) with `source`, else the active one; under the install policy.
Result<std::pair<Toolchain, ActiveSource>> local_toolchain_or_active(config::Cfg& cfg,
                                                                    const std::optional<toolchain::PartialToolchainDesc>& desc,
                                                                    ActiveSource source);

}  // namespace morvel::local
