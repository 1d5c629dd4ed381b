#pragma once
// A toolchain installed from the distribution server, seen as its directory,
// the component registry kept there and the target it was installed for.
// Reads the installed copy of the channel manifest and the installed-
// components configuration; updating it belongs to the update code.

#include <optional>
#include <string>

#include "config/download_options.hpp"
#include "distribution/component/components.hpp"
#include "distribution/config.hpp"
#include "distribution/manifest.hpp"
#include "distribution/names.hpp"
#include "distribution/component/prefix.hpp"
#include "distribution/update_plan.hpp"
#include "errors/error.hpp"
#include "toolchain/desc.hpp"

namespace morvel::dist {

class Manifestation {
 public:
  // Fails only when the registry's metadata version is not ours; a fresh,
  // empty prefix opens.
  static Result<Manifestation> open(InstallPrefix prefix, TargetTuple target_tuple);

  const component::Components& installation() const { return m_installation; }
  const InstallPrefix& prefix() const { return m_prefix; }
  const TargetTuple& target_tuple() const { return m_target_tuple; }

  // The installed channel manifest; none when the toolchain has none.
  Result<std::optional<Manifest>> load_manifest() const;
  // The installed-components configuration; none when there is no file.
  Result<std::optional<Config>> read_config() const;

  // Applies `new_manifest` with the requested changes inside one
  // transaction; `implicit_modify` words removals as replaced versions.
  // Never returns while a task it started still runs.
  Result<UpdateOutcome> update(const Manifest& new_manifest, const ComponentChanges& changes, bool force,
                               const config::DownloadOptions& options, const toolchain::ToolchainDesc& toolchain,
                               bool implicit_modify) const;
  // Without a configuration (an old-format install), uninstalls every
  // registered component.
  Result<component::Transaction> remove_legacy_install(const std::optional<Config>& config,
                                                       component::Transaction tx) const;
  // Under its installer name ("pkg-target"), else its package name; one not
  // found is only noted.
  Result<component::Transaction> uninstall_component(const Component& c, const Manifest& m,
                                                     component::Transaction tx) const;

  std::string debug() const;

 private:
  Manifestation(component::Components installation, InstallPrefix prefix, TargetTuple target_tuple)
      : m_installation(std::move(installation)), m_prefix(std::move(prefix)), m_target_tuple(std::move(target_tuple)) {}

  component::Components m_installation;
  InstallPrefix m_prefix;
  TargetTuple m_target_tuple;
};

}  // namespace morvel::dist
