// Directory overrides: `override set`, `override list` and `override unset`.
// The settings' overrides table maps a folder's canonical path to a toolchain
// name; the folder walk of the active-toolchain lookup matches those keys
// against canonical paths, so every key stored or looked up here is an
// absolute path.

#include <fmt/format.h>

#include "cli/commands/commands.hpp"
#include "cli/commands/output.hpp"
#include "cli/commands/update_summary.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view OVERRIDES_TARGET = "morvel::cli::morvel_mode";
constexpr std::string_view VERBATIM_PREFIX = "\\\\?\\";

// A folder given on the command line, as the overrides table keys it: its
// canonical path when it exists, else the path made absolute against the
// current folder with its existing part resolved, which is the key the
// folder will have once it is made (a relative key could never match).
fs::path override_dir(const config::Cfg& cfg, const fs::path& given) {
  fs::path absolute = given.is_absolute() ? given : cfg.current_dir / given;
  if (utils::path_exists(absolute)) return absolute;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

// Installs a missing official toolchain for `override set`; the auto-install
// setting is not asked, as the user named the toolchain.
Result<void> install_for_override(config::Cfg& cfg, const ColorableTerminal& out, const toolchain::ToolchainDesc& desc) {
  auto profile = TRY(cfg.profile());
  auto [status, tc] = TRY(local::ensure_installed(cfg, local::OfficialOverride{desc, {}, {}, profile}, config::ForceNonHost::Yes, local::Verbose::No));
  {
    auto guard = out.lock();
    TRY(put(guard, "\n"));
  }
  TRY(show_channel_update(cfg, out, SummarySubject::of(desc), status));
  return {};
}

}  // namespace

Result<int> override_set(config::Cfg& cfg, const ColorableTerminal& out, const toolchain::ResolvableToolchainName& name,
                         const std::optional<fs::path>& path) {
  auto host = TRY(cfg.default_host_tuple());
  auto resolved = TRY(name.resolve(host));
  auto opened = local::Toolchain::open(cfg, toolchain::LocalToolchainName(resolved));
  if (!opened) {
    const auto* desc = resolved.official();
    if (!opened.error().is<morvel_error::ToolchainNotInstalled>() || !desc)
      return std::unexpected(Error::from(std::move(opened.error())));
    TRY(install_for_override(cfg, out, *desc));
  }
  const fs::path given = path.value_or(cfg.current_dir);
  TRY(cfg.add_override(override_dir(cfg, given), resolved, given));
  return 0;
}

Result<int> override_list(config::Cfg& cfg, const ColorableTerminal& out) {
  auto overrides = TRY(cfg.settings_file.with([](const settings::Settings& s) { return s.overrides; }));
  auto guard = out.lock();
  if (overrides.empty()) {
    TRY(put(guard, "no overrides\n"));
    return 0;
  }
  bool any_missing = false;
  for (const auto& [dir, name] : overrides) {
    std::string shown = dir;
    if (shown.starts_with(VERBATIM_PREFIX)) shown.erase(0, VERBATIM_PREFIX.size());
    if (!utils::is_directory(dir)) {
      shown += " (not a directory)";
      any_missing = true;
    }
    TRY(put(guard, fmt::format("{:<40}\t{:<20}\n", shown, name)));
  }
  if (any_missing) {
    TRY(put(guard, "\n"));
    log::info("morvel::cli::common",
              "you may remove overrides for non-existent directories with\n`morvel override unset --nonexistent`");
  }
  return 0;
}

Result<int> override_unset(config::Cfg& cfg, const std::optional<fs::path>& path, bool nonexistent) {
  struct Removal {
    std::string shown;  // as the user gave it, or as stored
    std::string key;
  };
  std::vector<Removal> removals;
  if (nonexistent) {
    auto overrides = TRY(cfg.settings_file.with([](const settings::Settings& s) { return s.overrides; }));
    for (const auto& [dir, name] : overrides)
      if (!utils::is_directory(dir)) removals.push_back({dir, dir});
    if (removals.empty()) log::info(OVERRIDES_TARGET, "no nonexistent paths detected");
  } else {
    fs::path given = path.value_or(cfg.current_dir);
    removals.push_back({text::display(given), utils::canonical_path_string(override_dir(cfg, given))});
  }

  for (const auto& r : removals) {
    bool removed = TRY(cfg.settings_file.with_mut([&](settings::Settings& s) { return s.overrides.erase(r.key) > 0; }));
    if (removed) {
      log::info(OVERRIDES_TARGET, "override toolchain for '{}' removed", r.shown);
      continue;
    }
    log::info(OVERRIDES_TARGET, "no override toolchain for '{}'", r.shown);
    if (!path && !nonexistent)
      log::info(OVERRIDES_TARGET, "you may use `--path <path>` option to remove override toolchain for a specific path");
  }
  return 0;
}

}  // namespace morvel::cli::commands
