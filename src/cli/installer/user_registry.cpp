/*
 * Reads and changes the user's settings store for the installation: it puts the brollo home's
 * "bin" folder into the `PATH` value and writes the uninstall entry, and an uninstall takes both
 * out again. Each change first takes the store's lock through lock_store and keeps it until the
 * function returns, so another process cannot change the store between the read and the write made
 * from it. get_path_var and apply_new_path each open their own Store from user_store while that
 * lock is held. An uninstall calls check_user_store_readable, then lock_user_store, then
 * remove_path_and_uninstall_entry.
 */
#include "cli/installer/user_registry.hpp"

#include <algorithm>

#include "cli/installer/log_target.hpp"
#include "cli/cli_error.hpp"
#include "cli/commands/update_summary.hpp"
#include "cli/installer/self_install.hpp"
#include "config/home.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/path_list.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace {

namespace fs = std::filesystem;
using platform::registry::Store;
using platform::registry::Value;

Error sys_error(std::error_code ec) { return Error::from(IoError::from(ec)); }
// A failed change names the store: its cause may be the file itself (a
// folder or a device where the store should be).
Error store_error(const Store& store, std::error_code ec) {
  return sys_error(ec).context(fmt::format("could not write the user settings store '{}'", text::display(store.file())));
}

// The folder's native text is both what is written into `PATH` and what entries are compared
// against on removal, so both sides match exactly; for example, the home "/h/.brollo" gives
// "/h/.brollo/bin".
std::string bin_text(const fs::path& brollo_home) { return (brollo_home / "bin").native(); }

// Held from a read of the store to the change made from it, so that no other
// process's change comes between and is lost. The changes inside share it. A
// store that cannot even be opened gets none (nothing is made beside it): the
// read that follows reports it.
Result<std::optional<platform::ReentrantFileLock>> lock_store(const Store& store) {
  if (!store.open()) return std::nullopt;
  // The callback given to lock_changes reports a wait, naming the store's file.
  auto lock = store.lock_changes([&] { utils::say_waiting_for(text::display(store.file())); });
  if (!lock)
    return std::unexpected(sys_error(lock.error()).context(
        fmt::format("could not lock the user settings store '{}'", text::display(store.lock_path()))));
  return std::optional<platform::ReentrantFileLock>(std::move(*lock));
}

// Whether an installation ever changed the store: each change makes the
// lock file first, and nothing removes it. Where neither is there, an
// uninstall has nothing to take out of the store and makes nothing beside it.
bool store_in_use(const Store& store) {
  return utils::entry_exists(store.file()) || utils::entry_exists(store.lock_path());
}

// Windows tells running programs that the user environment changed; here
// nothing listens, and the debug event is what tests see.
void announce_environment_change() { log::debug(LOG_TARGET, "announced the change of the user environment"); }

}  // namespace

Result<Store> user_store(const Process& process) {
  auto home = process.home_dir();
  // Without a home folder there is no store, so every caller fails here before it touches
  // anything.
  if (!home) return std::unexpected(Error::msg("could not find the home folder that holds the user settings store"));
  return Store(*home / platform::registry::STORE_FILE_NAME);
}

Result<std::optional<std::string>> get_path_var(const Process& process) {
  const Store store = TRY(user_store(process));
  if (auto opened = store.open(); !opened)
    return std::unexpected(sys_error(opened.error())
                               .context(fmt::format("could not open the user settings store '{}'", text::display(store.file())))
                               .context("Failed opening Environment key"));
  auto text = store.get_text(ENVIRONMENT_KEY, PATH_VALUE);
  if (text) return std::optional<std::string>(std::move(*text));
  // A missing value or key counts as an empty `PATH`, so an installation then writes the folder
  // alone.
  if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>(std::string());
  // A value that is not text yields nothing; callers then leave `PATH` as it is and still succeed.
  if (text.error() == std::errc::invalid_argument) {
    log::warn(LOG_TARGET, "the value PATH of `{}` in {} is not a string. Not modifying the PATH variable", ENVIRONMENT_KEY,
              text::display(store.file()));
    return std::optional<std::string>();
  }
  return std::unexpected(sys_error(text.error())
                             .context(fmt::format("could not read the user settings store '{}'", text::display(store.file())))
                             .context(CliError(cli_error::WindowsUninstallFailed{})));
}

Result<void> apply_new_path(const Process& process, const std::optional<std::string>& new_path) {
  if (!new_path) return {};
  Store store = TRY(user_store(process));
  // An empty result deletes the value instead of storing "", for example when the folder was the
  // only entry; any other text is stored as an expand_string value.
  auto done = new_path->empty() ? store.remove_value(ENVIRONMENT_KEY, PATH_VALUE)
                                : store.set(ENVIRONMENT_KEY, PATH_VALUE, Value::expand_string(*new_path));
  if (!done) return std::unexpected(store_error(store, done.error()));
  announce_environment_change();
  return {};
}

std::optional<std::string> path_with_bin_added(std::string_view old_path, std::string_view bin) {
  // With no old text the folder stands alone, with no separator before or after it.
  if (old_path.empty()) return std::string(bin);
  for (const auto& entry : platform::split_path_list(old_path))
    if (entry.native() == bin) return std::nullopt;
  // The folder goes in front; with ';' as the separator, the old text "A;B" and the folder "H\bin"
  // give "H\bin;A;B".
  return std::string(bin) + platform::PATH_LIST_SEPARATOR + std::string(old_path);
}

std::optional<std::string> path_with_bin_removed(std::string_view old_path, std::string_view bin) {
  auto entries = platform::split_path_list(old_path);
  auto at = std::ranges::find_if(entries, [&](const fs::path& entry) { return entry.native() == bin; });
  // When no entry matches, nothing is returned and nothing is written.
  if (at == entries.end()) return std::nullopt;
  entries.erase(at);
  // Entries come from splitting at the separator, so none holds one.
  return platform::join_path_list(entries).value_or(std::string());
}

Result<void> add_bin_to_path(const Process& process) {
  const Store store = TRY(user_store(process));
  // The lock is taken before the read so that the read and the write form one unbroken change.
  const auto lock = TRY(lock_store(store));
  auto old_path = TRY(get_path_var(process));
  utils::test_hold("store-read");
  // When `PATH` is not text it is left alone and the call succeeds.
  if (!old_path) return {};
  const fs::path home = TRY(config::brollo_home(process));
  return apply_new_path(process, path_with_bin_added(*old_path, bin_text(home)));
}

Result<void> write_display_version(const Process& process, std::string_view version) {
  Store store = TRY(user_store(process));
  const auto lock = TRY(lock_store(store));
  if (auto r = store.set(UNINSTALL_KEY, "DisplayVersion", Value::string(std::string(version))); !r)
    return std::unexpected(store_error(store, r.error()).context("Failed to set `DisplayVersion`"));
  return {};
}

Result<void> write_uninstall_entry(const Process& process) {
  Store store = TRY(user_store(process));
  const auto lock = TRY(lock_store(store));
  // The key is created before it is read, so a fresh store gets the entry's key even when nothing
  // more is written afterwards.
  if (auto r = store.create_key(UNINSTALL_KEY); !r)
    return std::unexpected(store_error(store, r.error()).context("Failed creating uninstall key"));
  if (auto existing = store.get_text(UNINSTALL_KEY, "UninstallString")) {
    fs::path p(*existing);
    if (p.has_parent_path()) p = p.parent_path();
    // When an existing entry's folder exists, nothing is rewritten, and that includes
    // DisplayVersion.
    if (TRY(utils::dir_exists("uninstall", p))) return {};
  }
  const fs::path home = TRY(config::brollo_home(process));
  // The quotes keep the program path as one word even when the home folder's path holds blanks.
  const std::string command = "\"" + (home / "bin" / morvel_exe_name()).native() + "\" self uninstall";
  if (auto r = store.set(UNINSTALL_KEY, "UninstallString", Value::string(command)); !r)
    return std::unexpected(store_error(store, r.error()).context("Failed to set `UninstallString`"));
  if (auto r = store.set(UNINSTALL_KEY, "DisplayName", Value::string(std::string(DISPLAY_NAME))); !r)
    return std::unexpected(store_error(store, r.error()).context("Failed to set `DisplayName`"));
  // This runs while the lock taken above is still held; it takes the same reentrant lock again.
  return write_display_version(process, commands::program_version());
}

Result<void> check_user_store_readable(const Process& process) {
  const Store store = TRY(user_store(process));
  if (auto keys = store.read_all(); !keys)
    return std::unexpected(sys_error(keys.error()).context(
        fmt::format("could not read the user settings store '{}'", text::display(store.file()))));
  return {};
}

Result<std::optional<platform::ReentrantFileLock>> lock_user_store(const Process& process) {
  const Store store = TRY(user_store(process));
  // A store that no installation changed gets no lock, so no lock file is created in the home
  // folder.
  if (!store_in_use(store)) return std::nullopt;
  return lock_store(store);
}

Result<void> remove_path_and_uninstall_entry(const Process& process) {
  Store store = TRY(user_store(process));
  // The same check keeps an uninstall from creating a lock file beside a store that was never
  // used.
  if (!store_in_use(store)) return {};
  const auto lock = TRY(lock_store(store));
  auto old_path = TRY(get_path_var(process));
  const fs::path home = TRY(config::brollo_home(process));
  // A `PATH` that is not text is skipped, but the uninstall entry is still removed.
  if (old_path) TRY(apply_new_path(process, path_with_bin_removed(*old_path, bin_text(home))));
  // A missing uninstall entry counts as already removed.
  if (auto r = store.remove_tree(UNINSTALL_KEY); !r && r.error() != std::errc::no_such_file_or_directory)
    return std::unexpected(store_error(store, r.error()));
  return {};
}

}  // namespace morvel::cli::installer
