#pragma once
// A toolchain installed from the distribution server, seen as its directory,
// the component registry kept there and the target it was installed for.
// Reads the installed copy of the channel manifest and the installed-
// components configuration; updating it belongs to the update code.

#include <optional>
#include <string>

#include "dist/component/components.hpp"
#include "dist/config.hpp"
#include "dist/manifest.hpp"
#include "dist/names.hpp"
#include "dist/component/prefix.hpp"
#include "errors/error.hpp"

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

  std::string debug() const;

 private:
  Manifestation(component::Components installation, InstallPrefix prefix, TargetTuple target_tuple)
      : m_installation(std::move(installation)), m_prefix(std::move(prefix)), m_target_tuple(std::move(target_tuple)) {}

  component::Components m_installation;
  InstallPrefix m_prefix;
  TargetTuple m_target_tuple;
};

}  // namespace morvel::dist
