#pragma once
// An installed official toolchain seen as something the distribution server
// can update: its components with their status, adding and removing
// components and targets (unknown names get a "did you mean"), and the
// server's newest manifest of its channel.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/cfg.hpp"
#include "distribution/install_options.hpp"
#include "distribution/manifest.hpp"
#include "distribution/manifestation.hpp"
#include "distribution/update_plan.hpp"
#include "errors/error.hpp"
#include "install/install_lock.hpp"
#include "local/toolchain.hpp"
#include "local/update_status.hpp"
#include "toolchain/desc.hpp"

namespace morvel::install {

class DistToolchain {
 public:
  // The installed toolchain of `desc`; its MorvelError (ToolchainNotInstalled) otherwise.
  static std::expected<DistToolchain, MorvelError> from_name(config::Cfg& cfg, toolchain::ToolchainDesc desc);
  // A custom or path toolchain does not support components.
  static Result<DistToolchain> try_from_toolchain(const local::Toolchain& tc);
  // The official toolchain `desc` names, else the active one, installed on
  // demand under the policy; a custom or path toolchain is refused.
  static Result<DistToolchain> from_partial(config::Cfg& cfg, const std::optional<toolchain::PartialToolchainDesc>& desc,
                                            local::ActiveSource source);

  // Installs or updates from the server, then opens the result.
  static Result<std::pair<local::UpdateSummaryStatus, DistToolchain>> install(dist::DistInstallOptions options);
  // Prepares `options` for updating this toolchain: it exists, and the
  // installed date bounds the walk back over nightlies. The compiler's
  // version is only asked for once the update is about to change something.
  enum class AllowDowngrade { No, Yes };
  dist::DistInstallOptions installed_version(dist::DistInstallOptions options, AllowDowngrade downgrade) const;

  // The toolchain folder as the distribution layer sees it.
  Result<dist::Manifestation> get_manifestation() const;
  Result<dist::Manifest> load_installed_manifest() const;
  Result<std::vector<dist::ComponentInfo>> components() const;
  // Both hold the toolchain's install lock while they read and change it, so
  // an install or update of the same toolchain cannot run between.
  Result<void> add_component(std::vector<dist::Component> components) const;
  Result<void> remove_component(dist::Component component) const;
  std::optional<std::string> component_suggestion(const dist::Component& c, const std::vector<dist::Component>& installed,
                                                  const dist::Manifest& m, bool only_installed) const;
  // The server's manifest of the channel; none when its hash is the stored one.
  Result<std::optional<dist::ManifestWithHash>> available_dist_version() const;

  const local::Toolchain& toolchain() const { return m_toolchain; }
  const toolchain::ToolchainDesc& desc() const { return m_desc; }

 private:
  DistToolchain(local::Toolchain tc, toolchain::ToolchainDesc desc) : m_toolchain(std::move(tc)), m_desc(std::move(desc)) {}
  Result<void> change(const dist::Manifest& m, dist::ComponentChanges changes) const;
  Result<InstallLock> lock() const;

  local::Toolchain m_toolchain;
  toolchain::ToolchainDesc m_desc;
};

}  // namespace morvel::install
