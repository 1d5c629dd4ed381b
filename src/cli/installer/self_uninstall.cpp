#include "cli/installer/self_uninstall.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "cli/installer/log_target.hpp"
#include "cli/cli_error.hpp"
#include "cli/installer/exe_copy.hpp"
#include "cli/installer/home_guard.hpp"
#include "cli/markdown.hpp"
#include "cli/prompts.hpp"
#include "cli/roles.hpp"
#include "cli/installer/self_install.hpp"
#include "cli/installer/user_registry.hpp"
#include "config/change_lock.hpp"
#include "config/home.hpp"
#include "config/own_entries.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "install/install_lock.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "platform/platform.hpp"
#include "platform/random.hpp"
#include "process/process.hpp"
#include "process/proxy_tools.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

namespace {

// The brollo home goes whole, whatever it holds (but for what a linked one
// holds besides morvel's files): the farewell says so, naming it, before the
// user confirms. No shell reads the user settings store, so a start-up file
// that names the bin folder is the user's to mend.
constexpr std::string_view FAREWELL_TEMPLATE =
    "# Thanks for hacking in Zarn!\n\nThis will uninstall all Zarn toolchains and data, and remove {0}:\n\n    {1}\n\n{2}";
constexpr std::string_view WHOLE_BROLLO_HOME =
    "the Brollo\nhome directory with everything in it, your own files there included";
constexpr std::string_view LINKED_BROLLO_HOME =
    "morvel and\nits tool proxies from the Brollo home directory, a link to another folder\n(what else it holds "
    "stays)";
constexpr std::string_view KEEPING_PATH = "Your `PATH` environment variable will not be touched.\n\n";
constexpr std::string_view REMOVING_PATH =
    "The `PATH` value of the user settings store will no longer name\n`{}/bin`. If your shell's start-up file adds "
    "it to `PATH`,\nremove it there yourself.\n\n";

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

// The entries of the brollo home's folder `dir`, opened without following
// a link.
Result<std::vector<pfs::DirEntry>> brollo_entries(const fs::path& dir) {
  auto read_error = [&](std::error_code e) {
    return std::unexpected(Error::from(CliError(cli_error::ReadDirError{dir, IoError::from(e)})));
  };
  auto opened = pfs::open_directory(dir, pfs::Links::NoFollow);
  if (!opened) return read_error(opened.error());
  auto entries = pfs::list_directory(*opened);
  if (!entries) return read_error(entries.error());
  return std::move(*entries);
}

// Removes each entry of `dir` that `keep` does not keep: folders (by their
// metadata with links followed) with everything below them, anything else
// as a file. A link is removed as a link either way. `dir` itself is opened
// without following a link.
Result<void> remove_entries(const fs::path& dir, Keep keep) {
  const auto entries = TRY(brollo_entries(dir));
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    const bool unicode = text::is_valid_utf8(name);
    if (keep == Keep::Bin && unicode && name == "bin") continue;
    if (keep == Keep::KeptBinNames && (!unicode || is_kept_bin_name(name))) continue;
    const fs::path path = dir / name;
    if (utils::is_directory(path)) TRY(utils::remove_dir("brollo_home", path));
    else TRY(utils::remove_file("brollo_home", path));
  }
  return {};
}

// Removes morvel's files from the bin folder at `bin` of a linked brollo
// home, or from the folder a linked `bin` names: the executable, and the
// proxies that are links to it or the same file. A tool of the user's under
// a proxy's name (the installer kept it) is no proxy and stays. Then a
// linked `bin` goes as a link, and the folder once nothing else is left in
// it; what stays is added to `left`, where it really is.
Result<void> remove_own_bin_files(const fs::path& bin, std::vector<fs::path>& left) {
  if (!utils::is_directory(bin)) {
    if (utils::entry_exists(bin)) left.push_back(bin);
    return {};
  }
  std::error_code ec;
  const fs::path real = fs::canonical(bin, ec);
  if (ec) return std::unexpected(Error::from(CliError(cli_error::ReadDirError{bin, IoError::from(ec)})));
  const fs::path exe = real / morvel_exe_name();
  const auto exe_id = pfs::identity_of(exe);
  bool exe_there = false;
  for (const auto& entry : TRY(brollo_entries(real))) {
    const fs::path path = real / entry.name;
    if (entry.name == exe.filename().native()) {
      auto kind = pfs::kind_of(path, pfs::Links::NoFollow);
      exe_there = kind && (*kind == pfs::Kind::Regular || *kind == pfs::Kind::Symlink);
      if (!exe_there) left.push_back(path);
      continue;
    }
    auto id = pfs::identity_of(path);
    if (is_kept_bin_name(entry.name) && exe_id && id && *id == *exe_id) TRY(utils::remove_file("brollo_home", path));
    else left.push_back(path);
  }
  // Last: a proxy is judged by the file it leads to.
  if (exe_there) TRY(utils::remove_file("brollo_home", exe));
  if (platform::is_link(bin)) TRY(utils::remove_file("brollo_home", bin));
  TRY(utils::remove_dir_if_empty("brollo_home", real));
  return {};
}

// Removes the brollo home: a folder with everything below it (links inside
// removed, never followed); through a link, only morvel's files, then the
// link, then the folder it named once nothing else is left in it, as the
// morvel home goes. A linked bin folder is treated as a linked home. What
// stays is named in one warning. A missing home is no error.
Result<void> remove_brollo_home(const HomeCheck& home) {
  std::vector<fs::path> left;
  if (home.kind == HomeKind::Folder) {
    if (!utils::entry_exists(home.location)) return {};
    if (platform::is_link(home.location / "bin")) TRY(remove_own_bin_files(home.location / "bin", left));
    TRY(utils::remove_dir("brollo_home", home.location));
  } else {
    TRY(remove_own_bin_files(home.target / "bin", left));
    TRY(utils::remove_file("brollo_home", home.location));
    if (!TRY(utils::remove_dir_if_empty("brollo_home", home.target)) && utils::is_directory(home.target)) {
      // What stays in `bin` is named already.
      for (const auto& entry : TRY(brollo_entries(home.target)))
        if (entry.name != "bin") left.push_back(home.target / entry.name);
    }
  }
  config::warn_left_in_place(std::move(left));
  return {};
}

// The toolchains that have an install lock file: every one a command has
// changed or is changing.
Result<std::set<std::string>> locked_toolchain_names(const config::Cfg& cfg) {
  std::set<std::string> names;
  if (!utils::is_directory(cfg.toolchains_dir)) return names;
  auto read_error = [&](std::error_code e) {
    return std::unexpected(Error::from(IoError::from(e)).context(
        MorvelError{morvel_error::ReadingDirectory{"toolchains", cfg.toolchains_dir}}));
  };
  auto dir = pfs::open_directory(cfg.toolchains_dir, pfs::Links::Follow);
  if (!dir) return read_error(dir.error());
  auto entries = pfs::list_directory(*dir);
  if (!entries) return read_error(entries.error());
  for (const auto& entry : *entries) {
    const std::string& n = entry.name;
    // Only a regular file is a lock: anything else there was not made by us.
    const auto kind = entry.kind == pfs::Kind::Unknown ? pfs::kind_of(cfg.toolchains_dir / n, pfs::Links::NoFollow)
                                                        : pfs::SysResult<pfs::Kind>(entry.kind);
    if (!kind || *kind != pfs::Kind::Regular) continue;
    if (n.size() <= 6 || !n.starts_with('.') || !n.ends_with(".lock")) continue;
    std::string name = n.substr(1, n.size() - 6);
    if (toolchain::ToolchainName::parse(name)) names.insert(std::move(name));
  }
  return names;
}

// Holds the install lock of every toolchain, waiting for the changes that
// hold one, until the end of the uninstall: nothing changes a toolchain
// while it goes, and a command that waited finds the home gone. Taken in
// name order, and all again when a change began on another toolchain
// meanwhile, so two uninstalls cannot wait for each other.
Result<std::vector<install::InstallLock>> lock_every_toolchain(const config::Cfg& cfg) {
  std::vector<install::InstallLock> held;
  std::set<std::string> names;
  for (;;) {
    auto now = TRY(locked_toolchain_names(cfg));
    if (std::includes(names.begin(), names.end(), now.begin(), now.end())) return held;
    held.clear();
    names = std::move(now);
    for (const auto& name : names)
      held.push_back(TRY(install::InstallLock::acquire(cfg.toolchains_dir, name, install::InstallLock::IfDamaged::Warn)));
  }
}

// The clean-up copy's name: "morvel-gc-", a 32-bit number in lower-case
// hexadecimal without leading zeros, the executable suffix.
constexpr std::string_view CLEAN_UP_PREFIX = "morvel-gc-";

std::string clean_up_copy_name(std::uint32_t number) {
  return fmt::format("{}{:x}{}", CLEAN_UP_PREFIX, number, platform::EXE_SUFFIX);
}

bool is_clean_up_copy_name(std::string_view name) {
  const std::string_view suffix = platform::EXE_SUFFIX;
  if (name.size() <= CLEAN_UP_PREFIX.size() + suffix.size() || !name.starts_with(CLEAN_UP_PREFIX) ||
      !name.ends_with(suffix))
    return false;
  const std::string_view hex =
      name.substr(CLEAN_UP_PREFIX.size(), name.size() - CLEAN_UP_PREFIX.size() - suffix.size());
  if (hex.size() > 8 || (hex.size() > 1 && hex[0] == '0')) return false;
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A copy that will not run goes at once.
void discard_copy(const fs::path& path) {
  if (auto r = utils::remove_file("brollo_home", path); !r)
    log::warn(LOG_TARGET, "could not remove the clean-up copy: {}", r.error().message());
}

// Copies the executable `src` to a new clean-up copy in `work`, held from its
// creation; the clean-up process inherits the hold and keeps it until it ends.
Result<HeldCopy> write_clean_up_copy(const fs::path& src, const fs::path& work) {
  return write_held_copy(
      pfs::open_regular_file(src), src, work, [](const std::string& name) { return name; },
      [] { return clean_up_copy_name(static_cast<std::uint32_t>(platform::random_u64())); }, Durable::No);
}

// Removes the file this process runs from when it is a clean-up copy.
void remove_own_copy() {
  auto exe = utils::current_exe();
  if (!exe || !exe->filename().native().starts_with(CLEAN_UP_PREFIX)) return;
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
    TRY_ASSIGN(const auto shown, brollo_home_for_display(process));
    const std::string path_part = modify_path == ModifyPath::No
                                      ? std::string(KEEPING_PATH)
                                      : fmt::format(fmt::runtime(REMOVING_PATH), shown);
    const bool linked = homes.brollo_check.kind == HomeKind::Link;
    markdown::md(out, fmt::format(fmt::runtime(FAREWELL_TEMPLATE), linked ? LINKED_BROLLO_HOME : WHOLE_BROLLO_HOME,
                                  shown, path_part));
    if (!TRY(common::confirm(process))) {
      log::info(LOG_TARGET, "aborting uninstallation");
      return 0;
    }
  }

  // Everything the removal needs is checked before anything goes.
  if (modify_path == ModifyPath::Yes) TRY(check_user_store_readable(process));
  // Waits for the changes under way, and keeps new ones out until the end.
  std::optional<config::ChangeLock> removing;
  if (utils::is_directory(homes.morvel_check.location))
    removing.emplace(TRY(config::ChangeLock::acquire(homes.morvel_check.location, config::ChangeLock::Role::BulkRemoval)));
  const auto locks = TRY(lock_every_toolchain(cfg));
  // The store changes late, but its lock is taken now and held to the end:
  // an uninstall that cannot have it stops here, with nothing removed.
  const auto store_lock = modify_path == ModifyPath::Yes ? TRY(lock_user_store(process)) : std::nullopt;
  if (auto setting = process.var(utils::TEST_HOLD_AT_VAR)) utils::arm_test_hold(*setting);
  else utils::arm_test_hold(std::nullopt);
  // A test may hold the uninstall here, with every lock it needs taken.
  utils::test_hold("locked");

  log::info(LOG_TARGET, "removing toolchains");
  TRY_ASSIGN(const auto toolchains, cfg.list_toolchains());
  for (const auto& name : toolchains)
    if (config::is_own_toolchain(cfg.toolchains_dir, name)) TRY(local::Toolchain::remove(cfg, name));

  // Whatever the user keeps in the home (or where its links lead) stays,
  // unless it lies in a brollo home that goes whole.
  log::info(LOG_TARGET, "removing morvel home");
  const config::FolderToEmpty home[] = {{homes.morvel_check.location, config::OwnFolder::Home}};
  const fs::path goes_whole =
      homes.brollo_check.kind == HomeKind::Folder ? homes.brollo_check.location : fs::path();
  TRY(config::remove_own_entries(home, config::Emptied::Removed, goes_whole));

  log::info(LOG_TARGET, "removing brollo home");
  if (modify_path == ModifyPath::Yes) TRY(remove_path_and_uninstall_entry(process));
  // Through a linked home or bin folder only morvel's files go, and the
  // finisher takes them.
  if (homes.brollo_check.kind == HomeKind::Folder) {
    TRY(remove_entries(homes.brollo_check.location, Keep::Bin));
    const fs::path bin = homes.brollo_check.location / "bin";
    if (!platform::is_link(bin)) TRY(remove_entries(bin, Keep::KeptBinNames));
  }

  log::info(LOG_TARGET, "removing morvel binaries");
  TRY(delete_morvel_and_brollo_home(homes.brollo_check));
  log::info(LOG_TARGET, "morvel is uninstalled");
  return 0;
}

Result<void> delete_morvel_and_brollo_home(const HomeCheck& brollo) {
  auto run = [&]() -> Result<void> {
    // The guard refuses the root, so the home always has a parent folder.
    const fs::path work = brollo.location.parent_path();
    remove_unheld_copies(work, is_clean_up_copy_name);
    TRY_ASSIGN(HeldCopy copy, write_clean_up_copy(brollo.location / "bin" / morvel_exe_name(), work));
    if (auto pid = start_with_parent_descriptor(copy.path, {}, {copy.held.get()}); !pid) {
      discard_copy(copy.path);
      return std::unexpected(std::move(pid).error());
    }
    return {};
  };
  return with_context(run(), CliError(cli_error::WindowsUninstallFailed{}));
}

void remove_left_over_clean_up_copies(const fs::path& brollo) {
  auto at = locate_home(brollo);
  if (!at) {
    log::debug(LOG_TARGET, "not looking for left-over clean-up copies: {}", at.error().message());
    return;
  }
  remove_unheld_copies(at->location.parent_path(), is_clean_up_copy_name);
}

namespace {

bool uninstall_finishing(const fs::path& brollo) {
  auto at = locate_home(brollo);
  if (!at) return false;
  const fs::path work = at->location.parent_path();
  auto dir = pfs::open_directory(work, pfs::Links::Follow);
  if (!dir) return false;
  auto entries = pfs::list_directory(*dir);
  if (!entries) return false;
  return std::ranges::any_of(*entries, [&](const pfs::DirEntry& entry) {
    return is_clean_up_copy_name(entry.name) && held_elsewhere(work / entry.name);
  });
}

}  // namespace

Result<bool> still_installed(const Process& process) {
  TRY_ASSIGN(const fs::path brollo, config::brollo_home(process));
  if (!utils::path_exists(brollo / "bin" / morvel_exe_name())) return false;
  return !uninstall_finishing(brollo);
}

Result<int> complete_windows_uninstall(const Process& process) {
  log::Span span(log::Level::Trace, LOG_TARGET, "complete_windows_uninstall", {{"process", process.debug()}});
  auto run = [&]() -> Result<int> {
    TRY(wait_for_parent(process));
    TRY_ASSIGN(const fs::path brollo, config::brollo_home(process));
    // Judged again: this process deletes whatever BROLLO_HOME names.
    TRY_ASSIGN(const HomeCheck check, check_home_removable("BROLLO_HOME", brollo, user_homes(process)));
    TRY(remove_brollo_home(check));
    return 0;
  };
  auto result = run();
  // The copy goes whatever happened to the home: nothing else would remove it.
  remove_own_copy();
  return result;
}

}  // namespace morvel::cli::installer
