/*
 * Lists the channel-tracking toolchains with their opened installations and resolves a typed
 * component name against an installed toolchain. A name that matches nothing is still returned as
 * a component rather than as an error.
 */
#include "install/channels.hpp"

#include "errors/morvel_error.hpp"

namespace morvel::install {

Result<std::vector<std::pair<toolchain::ToolchainDesc, DistToolchain>>> list_channels(config::Cfg& cfg) {
  std::vector<std::pair<toolchain::ToolchainDesc, DistToolchain>> out;
  for (const auto& name : TRY(cfg.list_toolchains())) {
    const auto* desc = name.official();
    // Custom and path toolchains have no official description and are skipped, as are official
    // ones that do not track a channel.
    if (!desc || !config::tracks_channel(*desc)) continue;
    auto tc = DistToolchain::from_name(cfg, *desc);
    // Opening it repaired a first install that a killed process left half
    // made: nothing is installed there.
    if (!tc && tc.error().is<morvel_error::ToolchainNotInstalled>()) continue;
    // Any other failure to open one ends the whole listing.
    if (!tc) return std::unexpected(Error::from(std::move(tc.error())));
    out.emplace_back(*desc, std::move(*tc));
  }
  return out;
}

Result<dist::Component> list_components_step(std::string_view typed, const DistToolchain& tc,
                                             const std::optional<toolchain::TargetTuple>& fallback_target) {
  auto manifest = TRY(tc.load_installed_manifest());
  auto rows = TRY(tc.components());
  for (const auto& r : rows) {
    const auto& c = r.component;
    // For package "foo" with target text "bar" the raw form is "foo-bar"; both it and the
    // manifest-qualified name are accepted.
    std::string raw = c.target ? c.pkg + "-" + c.target->text : c.pkg;
    if (typed == raw || typed == c.qualified_name(manifest)) return c;
  }
  // The typed text is kept as the package name, with the caller's fallback target.
  return dist::Component{std::string(typed), fallback_target, true};
}

}  // namespace morvel::install
