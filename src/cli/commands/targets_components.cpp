// `target list|add|remove` and `component list|add|remove`. A target is the
// standard library ("zarn-std") built for it, so both groups work on an
// official toolchain's component rows and change it through the
// distribution layer, which refuses unknown names with a suggestion. A
// custom toolchain can only be listed: its component records are read.

#include <set>

#include "cli/commands/commands.hpp"
#include "cli/commands/output.hpp"
#include "cli/commands/styles.hpp"
#include "distribution/component/components.hpp"
#include "errors/morvel_error.hpp"
#include "install/channels.hpp"
#include "install/distributable.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"

namespace morvel::cli::commands {

namespace {

constexpr std::string_view TARGETS_COMPONENTS_TARGET = "morvel::cli::morvel_mode";
// The package name of standard library rows; a target is the target field of such a row.
constexpr std::string_view STD = "zarn-std";

// The named toolchain (resolved against the default host), else the active
// one; a missing official one is installed when the auto-install policy
// allows it.
Result<local::Toolchain> open_toolchain(config::Cfg& cfg, const std::optional<toolchain::PartialToolchainDesc>& partial) {
  // The source of the active toolchain is dropped; callers only need the toolchain.
  auto [tc, source] = TRY(local::local_toolchain_or_active(cfg, partial, local::ActiveSource::command_line()));
  return std::move(tc);
}

Result<install::DistToolchain> open_dist(config::Cfg& cfg, const std::optional<toolchain::PartialToolchainDesc>& partial) {
  return install::DistToolchain::from_partial(cfg, partial, local::ActiveSource::command_line());
}

// One listed row: installed rows are marked unless only installed ones (or
// a bare column) were asked for; uninstalled rows only show in the full list.
Result<void> list_row(ColorableTerminal::Guard& out, const ListOptions& options, std::string_view name, bool installed) {
  // Installed rows are marked only in a full, non-quiet list; with `installed` or `quiet` set they
  // print as a bare name.
  if (installed && !options.installed && !options.quiet) {
    return put(out, PLAIN_BOLD.render() + std::string(name) + PLAIN_BOLD.render_reset() + " " + MARKER_STYLE.render() +
                        "(installed)" + MARKER_STYLE.render_reset() + "\n");
  }
  // Uninstalled rows print only in the full list, so with `installed` set they produce no output.
  if (installed || !options.installed) return put(out, std::string(name) + "\n");
  return {};
}

// A std row without a target does not count as a target.
bool is_std_target(const dist::ComponentInfo& row) { return row.component.pkg == STD && row.component.target; }

dist::Component std_for(std::string_view target) {
  return dist::Component{std::string(STD), toolchain::TargetTuple(std::string(target)), false};
}

// What a custom toolchain's records say is installed: names, or std targets.
Result<std::vector<std::string>> recorded(const local::Toolchain& tc, bool std_targets) {
  // Without std_targets, every recorded component name is returned.
  if (!std_targets) return dist::component::list_installed_components(tc.path());
  auto components = TRY(dist::component::Components::open(dist::InstallPrefix{tc.path()}));
  return dist::component::installed_std_targets(components);
}

Result<int> list(config::Cfg& cfg, const ColorableTerminal& out, const ListOptions& options, bool targets) {
  auto tc = TRY(open_toolchain(cfg, options.toolchain));
  auto dist_tc = install::DistToolchain::try_from_toolchain(tc);
  // No distribution form means a custom toolchain: its recorded names are all passed as installed.
  if (!dist_tc) {
    auto names = TRY(recorded(tc, targets));
    auto guard = out.lock();
    for (const auto& name : names) TRY(list_row(guard, options, name, true));
    return 0;
  }
  auto rows = TRY(dist_tc->components());
  auto guard = out.lock();
  for (const auto& row : rows) {
    // Unavailable rows never show; in target mode non-std rows are skipped and the target text
    // replaces the row name.
    if (!row.available) continue;
    if (targets && !is_std_target(row)) continue;
    TRY(list_row(guard, options, targets ? row.component.target->text : row.name, row.installed));
  }
  return 0;
}

// The component target of `component add` and `remove`.
toolchain::TargetTuple component_target(const install::DistToolchain& tc, const std::optional<std::string>& target) {
  // An explicit target wins; otherwise the toolchain's own target is used.
  return target ? toolchain::TargetTuple(*target) : tc.desc().target;
}

Result<std::vector<dist::Component>> resolve_names(const install::DistToolchain& tc, const std::vector<std::string>& names,
                                                   const std::optional<std::string>& target) {
  std::vector<dist::Component> out;
  for (const auto& name : names) {
    // The first name that fails to resolve ends the call with its error, so nothing is changed.
    auto c = TRY(install::list_components_step(name, tc, component_target(tc, target)));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Result<int> target_list(config::Cfg& cfg, const ColorableTerminal& out, const ListOptions& options) {
  return list(cfg, out, options, true);
}

Result<int> component_list(config::Cfg& cfg, const ColorableTerminal& out, const ListOptions& options) {
  return list(cfg, out, options, false);
}

Result<int> target_add(config::Cfg& cfg, const std::vector<std::string>& targets,
                       const std::optional<toolchain::PartialToolchainDesc>& toolchain) {
  auto tc = TRY(open_dist(cfg, toolchain));
  auto rows = TRY(tc.components());
  std::vector<std::string> wanted = targets;
  // "all" must stand alone; `all x` fails with "`morvel target add all x` includes `all`".
  if (std::find(targets.begin(), targets.end(), "all") != targets.end()) {
    if (targets.size() != 1) {
      std::string given;
      for (const auto& t : targets) given += (given.empty() ? "" : " ") + t;
      return std::unexpected(Error::fmt("`morvel target add {}` includes `all`", given));
    }
    wanted.clear();
    // A standard library that is not built per target has no target to add.
    for (const auto& row : rows)
      if (is_std_target(row) && row.available && !row.installed) wanted.push_back(row.component.target->text);
  }
  std::vector<dist::Component> components;
  // Given target names are not checked here; the distribution layer rejects unknown ones.
  for (const auto& t : wanted) components.push_back(std_for(t));
  // All wanted targets are added in a single call.
  TRY(tc.add_component(std::move(components)));
  return 0;
}

Result<int> target_remove(config::Cfg& cfg, const std::vector<std::string>& targets,
                          const std::optional<toolchain::PartialToolchainDesc>& toolchain) {
  auto tc = TRY(open_dist(cfg, toolchain));
  for (const auto& target : targets) {
    auto host = TRY(cfg.default_host_tuple());
    if (target == host.text)
      log::warn(TARGETS_COMPONENTS_TARGET, "removing the default host target; proc-macros and build scripts might no longer build");
    // Rows are read again on each pass, so earlier removals in this loop are seen.
    auto rows = TRY(tc.components());
    std::set<std::string> installed_targets;
    for (const auto& row : rows)
      if (row.installed && row.component.target) installed_targets.insert(row.component.target->text);
    // Warns at one target or none, since the removal may leave nothing to build for.
    if (installed_targets.size() <= 1) log::warn(TARGETS_COMPONENTS_TARGET, "removing the last target; no build targets will be available");
    // A failure stops the loop; targets removed before it stay removed.
    TRY(tc.remove_component(std_for(target)));
  }
  return 0;
}

Result<int> component_add(config::Cfg& cfg, const std::vector<std::string>& components,
                          const std::optional<toolchain::PartialToolchainDesc>& toolchain,
                          const std::optional<std::string>& target) {
  auto tc = TRY(open_dist(cfg, toolchain));
  auto resolved = TRY(resolve_names(tc, components, target));
  TRY(tc.add_component(std::move(resolved)));
  return 0;
}

Result<int> component_remove(config::Cfg& cfg, const std::vector<std::string>& components,
                             const std::optional<toolchain::PartialToolchainDesc>& toolchain,
                             const std::optional<std::string>& target) {
  auto tc = TRY(open_dist(cfg, toolchain));
  std::vector<UnknownComponentInfo> unknown;
  // All names are resolved before anything is removed, so an unresolvable name changes nothing.
  auto resolved = TRY(resolve_names(tc, components, target));
  for (auto& c : resolved) {
    auto r = tc.remove_component(std::move(c));
    if (r) continue;
    const auto* e = r.error().find<MorvelError>();
    const auto* u = e ? e->as<morvel_error::UnknownComponents>() : nullptr;
    // Any error other than unknown components is returned at once; removals already made stay.
    if (!u) return std::unexpected(std::move(r.error()));
    // Unknown components from every failed removal are gathered, while valid names are still
    // removed.
    unknown.insert(unknown.end(), u->components.begin(), u->components.end());
  }
  if (!unknown.empty())
    return std::unexpected(Error::from(MorvelError{morvel_error::UnknownComponents{tc.desc().to_string(), std::move(unknown)}}));
  return 0;
}

}  // namespace morvel::cli::commands
