/*
 * Works out an UpdatePlan for a change to an installed toolchain: the components it should end
 * with, which to remove and which to install, and which ones the new manifest no longer offers.
 * build starts from the installed configuration, or from the default profile when a toolchain has
 * none. It then applies removals and renames and compares the result against the installed
 * manifest. handle_unavailable either fails with one error naming every unavailable component or,
 * when forced, warns and drops them.
 */
#include "distribution/update_plan.hpp"

#include <algorithm>

#include "distribution/manifestation.hpp"
#include "errors/morvel_error.hpp"
#include "log/log.hpp"

namespace morvel::dist {

namespace {

constexpr std::string_view UPDATE_PLAN_TARGET = "morvel::dist::manifestation";

// True when both name the same package and exactly one of them has a target. For example, e has a
// target and z has none.
bool same_pkg_other_target_form(const Component& e, const Component& z) {
  return z.pkg == e.pkg && (e.target ? !z.target.has_value() : z.target.has_value());
}

}  // namespace

Result<UpdatePlan> UpdatePlan::build(const Manifestation& manifestation, const Manifest& new_manifest,
                                     const ComponentChanges& changes, const std::optional<Config>& config) {
  const TargetTuple& target = manifestation.target_tuple();
  // This entry's component list is what the new manifest offers for the host target.
  const TargetedPackage* zarn = TRY(new_manifest.zarn_entry(target));

  // This conflict is rejected before the installed state is read.
  for (const auto& c : changes.explicit_additions)
    if (c.is_listed_in(changes.removals)) return std::unexpected(Error::msg("can't both add and remove components"));

  std::vector<Component> starting;
  // Without a configuration nothing is recorded as installed, so any removal is an error.
  if (!config) {
    if (!changes.removals.empty()) return std::unexpected(Error::msg("removing component on fresh install?"));
  } else {
    for (const auto& r : changes.removals)
      if (!r.is_listed_in(config->components))
        return std::unexpected(Error::msg("removing package that isn't installed"));
    starting = config->components;
  }

  auto registered = TRY(manifestation.installation().list());
  // A toolchain laid down without a configuration (an old manifest format)
  // is taken to hold the default profile.
  if (!config && !registered.empty()) {
    // starting is empty here, so the toolchain is treated as holding exactly the default profile.
    auto defaults = TRY(new_manifest.profile_components(Profile::Default, target));
    starting.insert(starting.end(), defaults.begin(), defaults.end());
  }

  UpdatePlan plan;
  std::vector<Component>& final_list = plan.final_components;
  // Explicit additions come first, in the order given. The checks below then skip or deduplicate
  // against them.
  final_list = changes.explicit_additions;
  for (const auto& e : starting) {
    if (e.is_listed_in(changes.removals)) continue;
    // A renamed component is kept under its new name, and only once.
    if (auto renamed = new_manifest.apply_rename(e)) {
      if (!renamed->is_listed_in(final_list)) final_list.push_back(std::move(*renamed));
    } else if (e.is_listed_in(final_list)) {
      continue;
    } else if (e.is_listed_in(zarn->components)) {
      final_list.push_back(e);
    } else if (std::any_of(zarn->components.begin(), zarn->components.end(),
                           [&](const Component& z) { return same_pkg_other_target_form(e, z); })) {
      // The package is offered only in the other target form, so it is kept with no target.
      Component plain{e.pkg, std::nullopt, false};
      if (!plain.is_listed_in(final_list)) final_list.push_back(std::move(plain));
    } else {
      // The component is recorded as missing and left out of the final list.
      plan.missing_components.push_back(e);
    }
  }

  auto installed_manifest = TRY(manifestation.load_manifest());
  // If the manifest is unchanged, only the difference is applied. Example: starting {a,b} and
  // final {a,c} give uninstall b and install c. Otherwise, uninstall a,b and install a,c.
  if (installed_manifest && *installed_manifest == new_manifest) {
    for (const auto& s : starting)
      if (!s.is_listed_in(final_list)) plan.components_to_uninstall.push_back(s);
    for (const auto& f : final_list) {
      if (!f.is_listed_in(starting)) {
        plan.components_to_install.push_back(f);
      } else if (f.is_listed_in(changes.explicit_additions)) {
        std::string name = new_manifest.short_name(f);
        if (f.target && *f.target != target)
          log::info(UPDATE_PLAN_TARGET, "component {} for target {} is up to date", name, f.target->text);
        else
          log::info(UPDATE_PLAN_TARGET, "component {} is up to date", name);
      }
    }
  } else {
    plan.components_to_uninstall = starting;
    plan.components_to_install = final_list;
  }
  return plan;
}

// A component counts as unavailable when its package or target entry cannot be looked up, or when
// that entry has no binaries. Lookup errors are collected here, not returned.
std::vector<Component> UpdatePlan::unavailable_components(const Manifest& m) const {
  std::vector<Component> out;
  for (const auto& c : components_to_install) {
    auto pkg = m.get_package(c.pkg);
    // A failed package lookup is carried into tp, so the single check below covers both failures.
    auto tp = pkg ? (*pkg)->target_package(c.target) : Result<const TargetedPackage*>(std::unexpected(pkg.error()));
    if (!tp || (*tp)->bins.empty()) out.push_back(c);
  }
  return out;
}

void UpdatePlan::drop_unavailable(const std::vector<Component>& unavailable) {
  auto gone = [&](const Component& c) { return c.is_listed_in(unavailable); };
  // Removing them from final_components as well keeps them out of the configuration written
  // afterwards.
  std::erase_if(components_to_install, gone);
  std::erase_if(final_components, gone);
}

Error components_unavailable_error(const std::vector<Component>& components, const Manifest& m,
                                   std::string_view toolchain) {
  morvel_error::RequestedComponentsUnavailable e{{}, m.reverse_renames, std::string(toolchain)};
  for (const auto& c : components)
    e.components.push_back(ComponentRef{c.pkg, c.target ? std::optional(c.target->text) : std::nullopt});
  return Error::from(MorvelError{std::move(e)});
}

Result<void> handle_unavailable(UpdatePlan& plan, const Manifest& m, const TargetTuple& target,
                                std::string_view toolchain, bool force) {
  std::vector<Component> unavailable = plan.unavailable_components(m);
  // Missing components are reported together with the unavailable ones in one error or one set of
  // warnings.
  unavailable.insert(unavailable.end(), plan.missing_components.begin(), plan.missing_components.end());
  if (unavailable.empty()) return {};
  // Without force, the plan is left unchanged and the caller gets an error listing every
  // component.
  if (!force) return std::unexpected(components_unavailable_error(unavailable, m, toolchain));
  for (const auto& c : unavailable) {
    std::string name = m.short_name(c);
    if (c.target && *c.target != target)
      log::warn(UPDATE_PLAN_TARGET, "skipping unavailable component {} for target {}", name, c.target->text);
    else
      log::warn(UPDATE_PLAN_TARGET, "skipping unavailable component {}", name);
  }
  // Missing components are in neither list, so removing them here changes nothing.
  plan.drop_unavailable(unavailable);
  return {};
}

}  // namespace morvel::dist
