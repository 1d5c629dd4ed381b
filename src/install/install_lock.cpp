#include "install/install_lock.hpp"

#include "distribution/component/journal.hpp"
#include "distribution/component/temp_cleanup.hpp"
#include "distribution/download.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "utils/utils.hpp"

namespace morvel::install {

namespace fs = std::filesystem;

namespace {

// What processes that have ended left in the home that holds
// `toolchains_dir`: their temporary items (not the backups a journal names),
// and, once a change that one of them left half done has been undone, the
// archives that no running process holds. Archives a change that failed left
// behind otherwise stay for its next attempt to reuse or resume. Failures
// are only logged.
void clear_what_ended_processes_left(const fs::path& toolchains_dir, std::string_view name, bool recovered) {
  const fs::path home = toolchains_dir.parent_path();
  dist::component::clear_ended_temp_items(utils::temp::Context(home / "tmp", {}), toolchains_dir / name);
  if (!recovered) return;
  if (auto r = dist::remove_unused_downloads(home / "downloads"); !r)
    log::debug("morvel::install", "could not clear the archives of an undone change: {}", r.error().message());
}

Error removed_while_waiting(const fs::path& toolchains_dir, std::string_view name) {
  return Error::fmt("'{}' was removed while waiting for the install lock of '{}'", text::display(toolchains_dir), name);
}

}  // namespace

Result<InstallLock> InstallLock::acquire(const fs::path& toolchains_dir, std::string_view name, IfDamaged if_damaged,
                                         platform::LockWait wait) {
  // The home's change lock comes before anything is made in the home: a
  // bulk removal may be emptying it.
  auto changing = config::ChangeLock::acquire(toolchains_dir.parent_path(), config::ChangeLock::Role::Change, wait);
  const IoError* io = changing ? nullptr : changing.error().find<IoError>();
  if (io && io->code == ENOENT) return std::unexpected(removed_while_waiting(toolchains_dir, name));
  if (!changing) return std::unexpected(std::move(changing.error()));
  TRY(utils::ensure_home_dir_exists("toolchains", toolchains_dir));
  fs::path path = local::install_lock_path(toolchains_dir, name);
  // Made new or left as it is: another process may hold it, and whatever
  // else stands at its name (a link included) is refused by the lock below,
  // never opened through or waited on. (No iostream: setting up its locale
  // costs an unchanged update a tenth of a millisecond.)
  if (auto made = platform::fs::create_new(path); !made && made.error() != std::errc::file_exists)
    return std::unexpected(
        Error::from(IoError::from(made.error())).context(MorvelError{morvel_error::WritingFile{"install lock", path}}));
  auto locked = platform::ReentrantFileLock::acquire(
      path, wait, [&] { utils::say_waiting_for(name); });
  // The lock file goes only with the toolchains folder: `self uninstall`
  // removed the home while this command waited for it.
  if (!locked && locked.error() == std::errc::no_such_file_or_directory && !utils::is_directory(toolchains_dir))
    return std::unexpected(removed_while_waiting(toolchains_dir, name));
  if (!locked)
    return std::unexpected(Error::from(IoError::from(locked.error())).context(MorvelError{morvel_error::ReadingFile{"install lock", path}}));
  bool recovered = false;
  if (!locked->reentered()) {
    auto undone = dist::component::recover_interrupted_change(toolchains_dir / name);
    if (!undone && if_damaged == IfDamaged::Fail)
      return std::unexpected(Error::from(MorvelError{morvel_error::ChangeNotUndone{std::move(undone.error()), std::string(name)}}));
    if (!undone) log::warn("morvel::install", "{}", undone.error().to_alternate_string());
    recovered = undone.value_or(false);
    clear_what_ended_processes_left(toolchains_dir, name, recovered);
  }
  return InstallLock(std::move(*changing), std::move(*locked), recovered);
}

Result<bool> InstallLock::recover_unless_running(const fs::path& toolchains_dir, std::string_view name) {
  if (!utils::entry_exists(dist::component::Journal::path_for(toolchains_dir / name))) return false;
  // A change another process is running (or repairing) ends before the
  // toolchain is used; a journal still there once the lock is ours is a
  // killed change, undone. Within the change that holds the lock (a nested
  // call on its thread) the hold is shared at once and nothing is undone.
  auto held = acquire(toolchains_dir, name);
  const IoError* io = held ? nullptr : held.error().find<IoError>();
  if (io && (io->code == EACCES || io->code == EPERM))
    return std::unexpected(std::move(held.error())
                               .context(fmt::format("an interrupted change of '{}' needs the owner of '{}' to undo it", name,
                                                    text::display(toolchains_dir.parent_path()))));
  if (!held) return std::unexpected(std::move(held.error()));
  return held->recovered();
}

Result<void> InstallLock::expect_still_installed(const fs::path& dest, std::string_view name) const {
  std::error_code ec;
  if (m_recovered || fs::exists(dest, ec) || ec) return {};
  return std::unexpected(uninstalled_meanwhile(name));
}

Error uninstalled_meanwhile(std::string_view name) {
  return Error::fmt("toolchain '{}' was uninstalled by another command while this one waited for it", name);
}

}  // namespace morvel::install
