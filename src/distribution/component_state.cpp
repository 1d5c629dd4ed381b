/*
 * Lets the toolchain layer report the component states of an installed official toolchain.
 * register_component_state_reader hands it read_component_states, which reads the toolchain's
 * installed configuration and manifest and turns each manifest status row into a state under the
 * manifest's short name.
 */
#include "distribution/component_state.hpp"

#include "distribution/manifestation.hpp"
#include "errors/constructors.hpp"
#include "local/toolchain.hpp"

namespace morvel::dist {
namespace {

// The component rows of an installed official toolchain, each under the name
// its installed manifest knows it by.
Result<std::vector<local::ComponentState>> read_component_states(const local::Toolchain& tc) {
  const auto* named = tc.name().named();
  const auto* desc = named ? named->official() : nullptr;
  // Anything but a named official toolchain is refused before the prefix is read.
  if (!desc)
    return std::unexpected(Error::from(MorvelError{morvel_error::ComponentsUnsupported{tc.name().to_string()}}));
  InstallPrefix prefix{tc.path()};
  auto manifestation = TRY(Manifestation::open(prefix, desc->target));
  auto config = TRY(manifestation.read_config());
  auto manifest = TRY(manifestation.load_manifest());
  // Without an installed manifest the error is told whether the prefix holds legacy components.
  if (!manifest)
    return std::unexpected(errors::components_unsupported_error(TRY(prefix.legacy_components_installed()),
                                                                desc->to_string(), desc->to_string()));
  // A missing configuration is read as no component installed.
  const std::vector<Component> installed = config ? config->components : std::vector<Component>{};
  auto rows = TRY(manifest->component_statuses(desc->target, installed));
  std::vector<local::ComponentState> states;
  states.reserve(rows.size());
  for (const auto& row : rows) states.push_back({manifest->short_name(row.component), row.installed, row.available});
  return states;
}

}  // namespace

void register_component_state_reader() { local::set_component_state_reader(read_component_states); }

}  // namespace morvel::dist
