#pragma once
// The installed toolchains that follow a channel, and component names as
// users type them resolved against a toolchain's component list.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/cfg.hpp"
#include "install/distributable.hpp"

namespace morvel::install {

// In the toolchains folder's order; the first toolchain that cannot be
// opened ends the listing with its error.
Result<std::vector<std::pair<toolchain::ToolchainDesc, DistToolchain>>> list_channels(config::Cfg& cfg);

// The listed component `typed` names ("pkg-target", "pkg", or its qualified
// name); otherwise a new extension of that name for `fallback_target`.
Result<dist::Component> list_components_step(std::string_view typed, const DistToolchain& tc,
                                             const std::optional<toolchain::TargetTuple>& fallback_target);

}  // namespace morvel::install
