/*
 * Answers questions about a parsed Manifest: package and per-target lookups, names under renames,
 * the component set of a profile, and per-component install status. A package's targets are either
 * one wildcard entry that serves every target or a map keyed by target tuple, and each lookup
 * branches on that variant. short_name maps a package back through reverse_renames, and
 * qualified_name and display_name build on it. Failed lookups return errors, except in short_name
 * and apply_rename, which fall back to the package name or to none.
 */
#include "distribution/manifest.hpp"

#include <algorithm>
#include <tuple>

#include "errors/constructors.hpp"
#include "errors/morvel_error.hpp"

namespace morvel::dist {

bool Component::is_listed_in(std::span<const Component> list) const {
  // Uses Component equality, so a listed entry matches whether or not its is_extension flag
  // agrees.
  return std::find(list.begin(), list.end(), *this) != list.end();
}

std::string Component::qualified_name(const Manifest& m) const {
  std::string name = m.short_name(*this);
  if (target) return name + "-" + target->text;
  return name;
}

PackageTargetSet PackageTargetSet::from_map(std::map<std::string, TargetedPackage> map) {
  // Only a map whose single key is "*" becomes a wildcard; a "*" beside other keys is kept as a
  // target tuple named "*".
  if (map.size() == 1 && map.begin()->first == "*") return {Wildcard{std::move(map.begin()->second)}};
  Targeted targeted;
  for (auto& [name, tp] : map) targeted.emplace(TargetTuple(name), std::move(tp));
  return {std::move(targeted)};
}

std::map<std::string, TargetedPackage> PackageTargetSet::to_map() const {
  // Reverses from_map: a wildcard is written back under "*".
  if (const auto* w = std::get_if<Wildcard>(&value)) return {{"*", w->package}};
  std::map<std::string, TargetedPackage> out;
  for (const auto& [target, tp] : std::get<Targeted>(value)) out.emplace(target.text, tp);
  return out;
}

Result<const TargetedPackage*> Package::target_package(const std::optional<TargetTuple>& target) const {
  // A wildcard answers for any target, even none; a targeted set needs a target, and an unlisted
  // tuple gives the unknown-target error.
  if (const auto* w = std::get_if<PackageTargetSet::Wildcard>(&targets.value)) return &w->package;
  if (!target) return std::unexpected(Error::msg("no target specified"));
  const auto& map = std::get<PackageTargetSet::Targeted>(targets.value);
  auto it = map.find(*target);
  if (it == map.end()) return std::unexpected(errors::unknown_target_error(target->text));
  return &it->second;
}

Result<const Package*> Manifest::get_package(std::string_view name) const {
  auto it = packages.find(std::string(name));
  if (it == packages.end()) return std::unexpected(errors::package_not_found_error(name));
  return &it->second;
}

std::string Manifest::short_name(const Component& c) const {
  auto it = reverse_renames.find(c.pkg);
  // reverse_renames maps new names to old ones, so a renamed package shows under its old name, and
  // any other package keeps pkg.
  return it != reverse_renames.end() ? it->second : c.pkg;
}

std::string Component::display_name(const Manifest& m, const TargetTuple& t) const {
  // The target suffix is left out when it adds nothing: the component has no target, or has the
  // one asked about.
  if (!target || *target == t) return m.short_name(*this);
  return qualified_name(m);
}

std::optional<Component> Manifest::apply_rename(const Component& c) const {
  auto it = renames.find(c.pkg);
  if (it == renames.end()) return std::nullopt;
  // Keeps target and is_extension, and applies a single rename step only.
  return Component{it->second.to, c.target, c.is_extension};
}

// The same lookup as target_package with a required target, applied to the "zarn" package.
Result<const TargetedPackage*> Manifest::zarn_entry(const TargetTuple& target) const {
  const Package* zarn = TRY(get_package("zarn"));
  if (const auto* w = std::get_if<PackageTargetSet::Wildcard>(&zarn->targets.value)) return &w->package;
  const auto& map = std::get<PackageTargetSet::Targeted>(zarn->targets.value);
  auto it = map.find(target);
  if (it == map.end()) return std::unexpected(errors::unknown_target_error(target.text));
  return &it->second;
}

Result<std::vector<Component>> Manifest::profile_components(Profile profile, const TargetTuple& target) const {
  std::vector<Component> out;
  auto fits = [&](const Component& c) { return !c.target || *c.target == target; };
  // Without profiles, the profile argument is ignored and every non-extension component of zarn
  // that fits the target is taken.
  if (profiles.empty()) {
    const TargetedPackage* entry = TRY(zarn_entry(target));
    for (const auto& c : entry->components)
      if (!c.is_extension && fits(c)) out.push_back(c);
    return out;
  }
  auto names = profiles.find(profile);
  if (names == profiles.end()) return std::unexpected(errors::profile_not_found_error(toolchain::to_string(profile)));
  const TargetedPackage* entry = TRY(zarn_entry(target));
  // The result follows the profile's name order. A name with no fitting zarn component is left out
  // without error, the first fitting match supplies the target, and every result is marked
  // non-extension.
  for (const auto& name : names->second) {
    auto it = std::find_if(entry->components.begin(), entry->components.end(),
                           [&](const Component& c) { return c.pkg == name && fits(c); });
    if (it != entry->components.end()) out.push_back(Component{name, it->target, false});
  }
  return out;
}

Result<void> Manifest::check_component_packages(const TargetedPackage& tp) const {
  for (const auto& c : tp.components) {
    Result<const Package*> pkg = get_package(c.pkg);
    // A missing package and a missing target entry both end here, wrapped so that the message
    // names the component.
    Result<const TargetedPackage*> found = pkg ? (*pkg)->target_package(c.target) : std::unexpected(pkg.error());
    if (!found)
      return std::unexpected(found.error().context(MorvelError{morvel_error::MissingPackageForComponent{short_name(c)}}));
  }
  return {};
}

Result<std::vector<ComponentInfo>> Manifest::component_statuses(const TargetTuple& target,
                                                                std::span<const Component> installed) const {
  // A manifest that passed `parse` and was installed by an update always has
  // these; one edited by hand may not, and that is the user's error to see.
  auto zarn = packages.find("zarn");
  if (zarn == packages.end()) return std::unexpected(Error::msg("manifest should contain a zarn package"));
  auto entry = zarn->second.target_package(target);
  if (!entry) return std::unexpected(Error::msg("installed manifest should have a known target"));

  std::vector<ComponentInfo> rows;
  for (const auto& c : (*entry)->components) {
    // Also counts as installed when the package matches and exactly one side has a target; e.g.
    // zarn lists package x for target T and x is installed with no target.
    bool is_installed = c.is_listed_in(installed) ||
                        std::any_of(installed.begin(), installed.end(), [&](const Component& i) {
                          return i.pkg == c.pkg && (c.target ? !i.target.has_value() : i.target.has_value());
                        });
    auto pkg = packages.find(c.pkg);
    if (pkg == packages.end())
      return std::unexpected(Error::fmt("manifest should contain component {}", short_name(c)));
    auto own = pkg->second.target_package(c.target.value_or(TargetTuple()));
    if (!own) return std::unexpected(Error::msg("component should have target toolchain"));
    // available comes from the component's own package entry and is true only when that entry has
    // archives.
    rows.push_back(ComponentInfo{c, c.qualified_name(*this), is_installed, (*own)->available()});
  }
  // Sorted by package, then by target with no target first, then with non-extensions first; the
  // sort is stable, so equal keys keep manifest order.
  std::stable_sort(rows.begin(), rows.end(), [](const ComponentInfo& a, const ComponentInfo& b) {
    return std::tie(a.component.pkg, a.component.target, a.component.is_extension) <
           std::tie(b.component.pkg, b.component.target, b.component.is_extension);
  });
  return rows;
}

}  // namespace morvel::dist
