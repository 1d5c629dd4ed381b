// `show` and its subcommands `active-toolchain`, `home` and `profile`.

#include <fmt/format.h>

#include "cli/commands/commands.hpp"
#include "cli/commands/output.hpp"
#include "cli/commands/styles.hpp"
#include "distribution/component/components.hpp"
#include "distribution/manifestation.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "local/active.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"

namespace morvel::cli::commands {

namespace {

constexpr std::string_view SHOW_TARGET = "morvel::cli::morvel_mode";

// Writes the heading, then a row of '-' with one dash per byte of the heading, both in the header
// style; for example "active toolchain" (16 bytes) gets 16 dashes.
Result<void> print_header(ColorableTerminal::Guard& out, std::string_view heading) {
  TRY(put(out, HEADER_STYLE.paint(heading) + "\n"));
  TRY(put(out, HEADER_STYLE.paint(std::string(heading.size(), '-')) + "\n"));
  return {};
}

// The targets of the installed standard libraries: for an official
// toolchain the installed "zarn-std" rows of its component list, for a
// custom one what its component records hold.
Result<std::vector<std::string>> installed_targets(const local::Toolchain& tc) {
  // Only a named toolchain with an official description takes the manifest route; every other
  // toolchain has its std targets read from its component records.
  const auto* named = tc.name().named();
  const auto* desc = named ? named->official() : nullptr;
  if (!desc) {
    auto components = TRY(dist::component::Components::open(dist::InstallPrefix{tc.path()}));
    return dist::component::installed_std_targets(components);
  }
  auto manifestation = TRY(dist::Manifestation::open(dist::InstallPrefix{tc.path()}, desc->target));
  auto manifest = TRY(manifestation.load_manifest());
  // With no manifest the toolchain cannot report components, so the error carries the
  // description's text.
  if (!manifest) return std::unexpected(Error::from(MorvelError{morvel_error::ComponentsUnsupported{desc->to_string()}}));
  auto config = TRY(manifestation.read_config());
  std::vector<dist::Component> installed;
  // A missing config leaves the installed list empty, so statuses are still computed, just with
  // nothing marked installed.
  if (config) installed = config->components;
  auto rows = TRY(manifest->component_statuses(desc->target, installed));
  std::vector<std::string> targets;
  // Keeps only installed "zarn-std" rows that carry a target, and yields that target's text.
  for (const auto& row : rows)
    if (row.installed && row.component.pkg == "zarn-std" && row.component.target)
      targets.push_back(row.component.target->text);
  return targets;
}

// Both the named and the path kind of "not installed" count, so `show` treats either as an absent
// toolchain rather than a failure.
bool is_not_installed(const MorvelError& e) {
  return e.is<morvel_error::ToolchainNotInstalled>() || e.is<morvel_error::PathToolchainNotInstalled>();
}

// The active toolchain for `show`: only a named one counts, and failing to
// work it out reads as none.
std::optional<local::ActiveToolchain> named_active_toolchain(config::Cfg& cfg) {
  // An error, an empty result or a toolchain that is not named all collapse to nullopt.
  auto found = local::resolve_active_toolchain_with_install(cfg, std::nullopt);
  if (!found || !*found || !(*found)->first.named()) return std::nullopt;
  return std::move(**found);
}

}  // namespace

Result<int> show(config::Cfg& cfg, const ColorableTerminal& out, bool verbose) {
  // Looked at before anything is written: a repair reports on the way.
  auto names = TRY(installed_toolchains(cfg));
  // The guard is held for the whole report, so its lines come out together.
  auto guard = out.lock();
  TRY(put(guard, HEADER_STYLE.paint("Default host: ")));
  auto host = TRY(cfg.default_host_tuple());
  TRY(put(guard, host.text + "\n"));
  TRY(put(guard, HEADER_STYLE.paint("morvel home:  ") + text::display(cfg.morvel_dir) + "\n"));
  TRY(put(guard, "\n"));

  // Worked out before the list so each row can carry its active marker; a failure here just leaves
  // rows unmarked and prints "no active toolchain" later.
  auto active = named_active_toolchain(cfg);
  TRY(print_header(guard, "installed toolchains"));
  auto default_name = TRY(local::default_toolchain(cfg));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& name = names[i];
    // The listed name is converted to a local name before it is compared with the active one.
    bool is_active = active && active->first == toolchain::LocalToolchainName(name);
    bool is_default = default_name && *default_name == name;
    TRY(put(guard, marked_name(name.to_string(), is_active, is_default) + "\n"));
    if (!verbose) continue;
    auto tc = local::Toolchain::open(cfg, toolchain::LocalToolchainName(name));
    // In verbose mode a toolchain that fails to open ends the command with that error, after the
    // earlier rows were already written.
    if (!tc) return std::unexpected(Error::from(std::move(tc.error())));
    TRY(put(guard, fmt::format("  {}\n  path: {}\n", tc->zezid_version(), text::display(tc->path()))));
    // Separates verbose entries without trailing the last; three toolchains get two blank lines.
    if (i + 1 < names.size()) TRY(put(guard, "\n"));
  }

  TRY(put(guard, "\n"));
  TRY(print_header(guard, "active toolchain"));
  // Without an active toolchain the report ends after this section's header and still succeeds.
  if (!active) {
    TRY(put(guard, "no active toolchain\n"));
    return 0;
  }
  TRY(put(guard, fmt::format("name: {}\nactive because: {}\n", active->first.to_string(),
                             active->second.fmt_display())));
  auto tc = local::Toolchain::open(cfg, active->first);
  if (!tc) {
    // Only a not-installed toolchain is reported as information with exit 0; any other open
    // failure is returned.
    if (!is_not_installed(tc.error())) return std::unexpected(Error::from(std::move(tc.error())));
    log::info(SHOW_TARGET, "the active toolchain `{}` is not installed", active->first.to_string());
    return 0;
  }
  if (verbose)
    TRY(put(guard, fmt::format("compiler: {}\npath: {}\n", tc->zezid_version(), text::display(tc->path()))));
  TRY(put(guard, "installed targets:\n"));
  for (const auto& target : TRY(installed_targets(*tc))) TRY(put(guard, "  " + target + "\n"));
  return 0;
}

Result<int> show_active_toolchain(config::Cfg& cfg, const ColorableTerminal& out, bool verbose) {
  // Unlike `show`, a failure to resolve the active toolchain here is returned as an error, and no
  // active toolchain is an error too.
  auto found = TRY(local::resolve_active_toolchain_with_install(cfg, std::nullopt));
  if (!found) return std::unexpected(Error::msg("no active toolchain"));
  auto& [name, source] = *found;
  auto tc = TRY(local::Toolchain::from_active_source(cfg, name, source));
  auto guard = out.lock();
  if (verbose) {
    TRY(put(guard, fmt::format("{}\nactive because: {}\ncompiler: {}\npath: {}\n", name.to_string(),
                               source.fmt_display(), tc.zezid_version(), text::display(tc.path()))));
  } else {
    // A default source prints the short word, e.g. "stable (default)"; any other source prints its
    // full display text.
    std::string reason = source.kind() == local::ActiveSource::Kind::Default ? "default" : source.fmt_display();
    TRY(put(guard, fmt::format("{} ({})\n", name.to_string(), reason)));
  }
  return 0;
}

Result<int> show_morvel_home(config::Cfg& cfg, const ColorableTerminal& out) {
  // The trace span covers the rest of the function, ending when it returns.
  log::Span span(log::Level::Trace, SHOW_TARGET, "show_morvel_home");
  auto guard = out.lock();
  TRY(put(guard, text::display(cfg.morvel_dir) + "\n"));
  return 0;
}

Result<int> show_profile(config::Cfg& cfg, const ColorableTerminal& out) {
  auto profile = TRY(cfg.profile());
  auto guard = out.lock();
  TRY(put(guard, fmt::format("{}\n", profile)));
  return 0;
}

}  // namespace morvel::cli::commands
