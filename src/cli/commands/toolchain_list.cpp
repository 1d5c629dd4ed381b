// `toolchain list` and `toolchain link`.

#include <fmt/format.h>

#include <algorithm>

#include "cli/commands/commands.hpp"
#include "cli/commands/output.hpp"
#include "errors/text.hpp"
#include "install/install_kind.hpp"
#include "local/active.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TOOLCHAIN_LIST_TARGET = "morvel::cli::morvel_mode";

// The toolchain's own folder, or, for a linked toolchain, where the link
// points (read from the link, never followed).
Result<fs::path> listed_path(const config::Cfg& cfg, const toolchain::ToolchainName& name) {
  fs::path entry = cfg.toolchains_dir / name.to_string();
  std::error_code ec;
  auto status = fs::symlink_status(entry, ec);
  if (ec) return std::unexpected(Error::from(IoError::from(ec)));
  if (fs::is_directory(status)) return entry;
  fs::path target = fs::read_symlink(entry, ec);
  if (ec) return std::unexpected(Error::from(IoError::from(ec)));
  return target;
}

Result<void> print_list(const config::Cfg& cfg, const ColorableTerminal& out,
                        const std::vector<toolchain::ToolchainName>& names,
                        const std::optional<toolchain::ToolchainName>& default_name,
                        const std::optional<toolchain::LocalToolchainName>& active, bool verbose, bool quiet) {
  auto guard = out.lock();
  for (const auto& name : names) {
    if (quiet) {
      TRY(put(guard, name.to_string() + "\n"));
      continue;
    }
    bool is_default = default_name && *default_name == name;
    bool is_active = active && *active == toolchain::LocalToolchainName(name);
    std::string path_part;
    if (verbose) path_part = " " + text::display(TRY(listed_path(cfg, name)));
    TRY(put(guard, marked_name(name.to_string(), is_active, is_default) + path_part + "\n"));
  }
  return {};
}

}  // namespace

Result<std::vector<toolchain::ToolchainName>> installed_toolchains(const config::Cfg& cfg) {
  auto names = TRY(cfg.list_toolchains());
  // A link is listed whatever it points to: a linked toolchain whose folder
  // is gone is the user's to remove.
  std::erase_if(names, [&](const toolchain::ToolchainName& name) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(cfg.toolchains_dir / name.to_string(), ec))) return false;
    auto present = local::Toolchain::exists(cfg, toolchain::LocalToolchainName(name));
    if (!present) log::warn(TOOLCHAIN_LIST_TARGET, "{}", Error::from(std::move(present.error())).to_alternate_string());
    return present && !*present;
  });
  return names;
}

Result<int> toolchain_list(config::Cfg& cfg, const ColorableTerminal& out, bool verbose, bool quiet) {
  auto names = TRY(installed_toolchains(cfg));
  if (names.empty()) {
    auto guard = out.lock();
    TRY(put(guard, "no installed toolchains\n"));
    return 0;
  }
  auto default_name = TRY(local::default_toolchain(cfg));
  std::optional<toolchain::LocalToolchainName> active;
  // The list stands without an active marker when the active toolchain
  // cannot be worked out.
  if (auto found = local::resolve_active_toolchain_with_install(cfg, std::nullopt); found && *found) {
    if ((*found)->first.named()) active = std::move((*found)->first);
  }
  // Finding the active toolchain may have installed it on demand: the list
  // shows what is installed now.
  if (active && std::none_of(names.begin(), names.end(), [&](const toolchain::ToolchainName& n) {
        return toolchain::LocalToolchainName(n) == *active;
      }))
    names = TRY(installed_toolchains(cfg));
  TRY(with_context(print_list(cfg, out, names, default_name, active, verbose, quiet),
                   "Failed to list toolchains' directories"));
  return 0;
}

Result<int> toolchain_link(config::Cfg& cfg, const toolchain::CustomToolchainName& name, const fs::path& path) {
  TRY(utils::ensure_dir_exists("toolchains", cfg.toolchains_dir));
  // Links are followed: a link to a build folder is as good as the folder.
  auto check_dir = [](const fs::path& p) -> Result<void> {
    if (!utils::is_directory(p)) return std::unexpected(Error::fmt("not a directory: '{}'", text::display(p)));
    return {};
  };
  TRY(check_dir(path / "lib"));
  TRY(check_dir(path / "bin"));
  fs::path zezid = path / "bin" / ("zezid" + std::string(platform::EXE_SUFFIX));
  if (!utils::is_file(zezid)) return std::unexpected(Error::fmt("not a file: '{}'", text::display(zezid)));
  if (auto setting = cfg.process().var(utils::TEST_HOLD_AT_VAR)) utils::arm_test_hold(*setting);
  TRY(install::InstallKind(install::Link{cfg.current_dir / path, name, &cfg}).install());
  return 0;
}

}  // namespace morvel::cli::commands
