#include "cli/installer/self_uninstall.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "cli/installer/log_target.hpp"
#include "cli/cli_error.hpp"
#include "cli/installer/home_guard.hpp"
#include "cli/markdown.hpp"
#include "cli/prompts.hpp"
#include "cli/roles.hpp"
#include "cli/installer/self_install.hpp"
#include "cli/installer/user_registry.hpp"
#include "config/home.hpp"
#include "errors/text.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "platform/random.hpp"
#include "process/process.hpp"
#include "process/proxy_tools.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FAREWELL_KEEPING_PATH =
    "# Thanks for hacking in Zarn!\n\nThis will uninstall all Zarn toolchains and data.\n"
    "Your `PATH` environment variable will not be touched.\n\n";
constexpr std::string_view FAREWELL_TEMPLATE =
    "# Thanks for hacking in Zarn!\n\nThis will uninstall all Zarn toolchains and data, and remove\n"
    "`{}/bin` from your `PATH` environment variable.\n\n";

// The names in the bin folder that stay for the finisher: the proxies and
// the executable.
bool is_kept_bin_name(std::string_view name) {
  const std::string exe = morvel_exe_name();
  if (name == exe) return true;
  auto proxy = [&](std::string_view tool) { return name == std::string(tool) + std::string(platform::EXE_SUFFIX); };
  return std::any_of(PROXY_TOOLS.begin(), PROXY_TOOLS.end(), proxy) ||
         std::any_of(EXTRA_PROXY_TOOLS.begin(), EXTRA_PROXY_TOOLS.end(), proxy);
}

enum class Keep { Bin, KeptBinNames };

// Removes each entry of `dir` that `keep` does not keep: folders (by their
// metadata with links followed) with everything below them, anything else
// as a file. A link is removed as a link either way.
Result<void> remove_entries(const fs::path& dir, Keep keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  auto read_error = [&](std::error_code e) {
    return std::unexpected(Error::from(CliError(cli_error::ReadDirError{dir, IoError::from(e)})));
  };
  if (ec) return read_error(ec);
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const bool unicode = text::is_valid_utf8(name);
    if (keep == Keep::Bin && unicode && name == "bin") continue;
    if (keep == Keep::KeptBinNames && (!unicode || is_kept_bin_name(name))) continue;
    doomed.push_back(it->path());
  }
  if (ec) return read_error(ec);
  for (const auto& path : doomed) {
    if (utils::is_directory(path)) TRY(utils::remove_dir("brollo_home", path));
    else TRY(utils::remove_file("brollo_home", path));
  }
  return {};
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

struct Homes {
  fs::path brollo;
  HomeCheck brollo_check;
  fs::path morvel;
};

// Both homes, judged before anything is asked or removed.
Result<Homes> homes_to_remove(const Process& process, const fs::path& brollo) {
  TRY_ASSIGN(auto morvel, config::morvel_home(process));
  const auto user_home = process.home_dir();
  TRY(check_home_removable("MORVEL_HOME", morvel, user_home));
  TRY_ASSIGN(auto brollo_check, check_home_removable("BROLLO_HOME", brollo, user_home));
  return Homes{brollo, std::move(brollo_check), std::move(morvel)};
}

// Removes the file this process runs from when it is a clean-up copy.
void remove_own_copy() {
  auto exe = utils::current_exe();
  if (!exe || !exe->filename().native().starts_with("morvel-gc-")) return;
  if (auto r = utils::remove_file("brollo_home", *exe); !r)
    log::warn(LOG_TARGET, "could not remove the clean-up copy: {}", r.error().message());
}

}  // namespace

Result<int> uninstall(config::Cfg& cfg, ModifyPath modify_path, Prompt prompt) {
  const Process& process = cfg.process();
  TRY_ASSIGN(const fs::path brollo, config::brollo_home(process));
  if (!utils::path_exists(brollo / "bin" / morvel_exe_name()))
    return std::unexpected(Error::from(CliError(cli_error::NotSelfInstalled{brollo})));
  TRY_ASSIGN(const Homes homes, homes_to_remove(process, brollo));

  if (prompt == Prompt::Ask) {
    const ColorableTerminal out = process.stdout_terminal();
    TRY(out.lock().write("\n"));
    if (modify_path == ModifyPath::No) {
      markdown::md(out, FAREWELL_KEEPING_PATH);
    } else {
      TRY_ASSIGN(const auto shown, brollo_home_for_display(process));
      markdown::md(out, fmt::format(fmt::runtime(FAREWELL_TEMPLATE), shown));
    }
    if (!TRY(common::confirm(process))) {
      log::info(LOG_TARGET, "aborting uninstallation");
      return 0;
    }
  }

  log::info(LOG_TARGET, "removing toolchains");
  TRY_ASSIGN(const auto toolchains, cfg.list_toolchains());
  for (const auto& name : toolchains) TRY(local::Toolchain::remove(cfg, name));

  log::info(LOG_TARGET, "removing morvel home");
  if (exists_no_follow(homes.morvel)) TRY(utils::remove_dir("morvel_home", homes.morvel));

  log::info(LOG_TARGET, "removing brollo home");
  if (modify_path == ModifyPath::Yes) TRY(remove_path_and_uninstall_entry(process));
  // Through a linked home nothing is removed but the link, which the
  // finisher takes away.
  if (homes.brollo_check.kind == HomeKind::Folder) {
    TRY(remove_entries(homes.brollo, Keep::Bin));
    TRY(remove_entries(homes.brollo / "bin", Keep::KeptBinNames));
  }

  log::info(LOG_TARGET, "removing morvel binaries");
  TRY(delete_morvel_and_brollo_home(process));
  log::info(LOG_TARGET, "morvel is uninstalled");
  return 0;
}

Result<void> delete_morvel_and_brollo_home(const Process& process) {
  auto run = [&]() -> Result<void> {
    TRY_ASSIGN(const fs::path brollo, config::brollo_home(process));
    TRY_ASSIGN(const HomeCheck check, check_home_removable("BROLLO_HOME", brollo, process.home_dir()));
    const fs::path work = check.location.parent_path();
    if (work.empty() || work == check.location)
      return std::unexpected(Error::fmt("the brollo home '{}' has no parent folder for the clean-up copy", brollo.string()));
    const auto number = static_cast<std::uint32_t>(platform::random_u64());
    const fs::path copy = work / fmt::format("morvel-gc-{:x}{}", number, platform::EXE_SUFFIX);
    TRY(utils::copy_file(brollo / "bin" / morvel_exe_name(), copy, utils::LinkCopy::SameTarget));
    if (auto pid = start_with_parent_descriptor(copy, {}); !pid) {
      std::error_code ec;
      fs::remove(copy, ec);
      return std::unexpected(std::move(pid).error());
    }
    return {};
  };
  return with_context(run(), CliError(cli_error::WindowsUninstallFailed{}));
}

Result<int> complete_windows_uninstall(const Process& process) {
  log::Span span(log::Level::Trace, LOG_TARGET, "complete_windows_uninstall", {{"process", process.debug()}});
  auto run = [&]() -> Result<int> {
    TRY(wait_for_parent(process));
    TRY_ASSIGN(const fs::path brollo, config::brollo_home(process));
    // Judged again: this process deletes whatever BROLLO_HOME names.
    TRY_ASSIGN(const HomeCheck check, check_home_removable("BROLLO_HOME", brollo, process.home_dir()));
    if (check.kind == HomeKind::Link) TRY(utils::remove_file("brollo_home", brollo));
    else if (exists_no_follow(brollo)) TRY(utils::remove_dir("brollo_home", brollo));
    return 0;
  };
  auto result = run();
  // The copy goes whatever happened to the home: nothing else would remove it.
  remove_own_copy();
  return result;
}

}  // namespace morvel::cli::installer
