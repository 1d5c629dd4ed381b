#pragma once
// Deciding what an update does before anything is touched: which installed
// components go, which come, what the toolchain records afterwards, and
// which it can no longer get from the new manifest.

#include <optional>
#include <vector>

#include "distribution/config.hpp"
#include "distribution/manifest.hpp"
#include "errors/error.hpp"

namespace morvel::dist {

class Manifestation;

// What the caller asks for.
struct ComponentChanges {
  std::vector<Component> explicit_additions;  // in the caller's order
  std::vector<Component> removals;
};

enum class UpdateOutcome { Changed, Unchanged };

struct UpdatePlan {
  std::vector<Component> components_to_uninstall;
  std::vector<Component> components_to_install;
  std::vector<Component> final_components;
  std::vector<Component> missing_components;

  // Reads the toolchain's registry and installed manifest; `config` is the
  // installed-components configuration already read.
  static Result<UpdatePlan> build(const Manifestation& manifestation, const Manifest& new_manifest,
                                  const ComponentChanges& changes, const std::optional<Config>& config);

  bool empty() const { return components_to_uninstall.empty() && components_to_install.empty(); }
  // Components to install that `m` cannot supply, in order.
  std::vector<Component> unavailable_components(const Manifest& m) const;
  // Drops everything listed in `unavailable` from the install and final lists.
  void drop_unavailable(const std::vector<Component>& unavailable);
};

// The unavailable components (those to install the manifest cannot supply,
// then the missing ones): none is fine; without `force` the error
// RequestedComponentsUnavailable; with it, one warning each and they are dropped.
Result<void> handle_unavailable(UpdatePlan& plan, const Manifest& m, const TargetTuple& target,
                                std::string_view toolchain, bool force);

// The error a caller gets for components the manifest cannot supply.
Error components_unavailable_error(const std::vector<Component>& components, const Manifest& m,
                                   std::string_view toolchain);

}  // namespace morvel::dist
