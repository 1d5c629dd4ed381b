#pragma once
// Keeps two processes from installing the same toolchain at once: an
// exclusive whole-file lock on ".<name>.lock" in the toolchains folder,
// held while the install runs and released when the value goes. A second
// installer waits for the first. The lock file stays (deleting it would let
// a waiter lock a file a third process no longer sees); the toolchain
// listing skips plain files.
//
// The lock is held by a thread (platform::ReentrantFileLock): a code path of that
// thread that asks for it again (a component change inside an update, a tool
// lookup asking the installed compiler for its version) goes on at once
// instead of waiting for itself; another thread waits as another process
// would.
//
// Every change of a toolchain holds the home's change lock with it
// (config/change_lock.hpp), so that a bulk removal of the home waits for it.
//
// Every change of a toolchain takes this lock first, so taking it is where a
// change that a killed process left half done is undone: only once the lock
// is held (before, the journal may be the live change of another process),
// and only by the process's first hold (a hold shared inside the process may
// sit within its own open change). A command that only uses the toolchain
// takes it too when it finds a journal: it waits for a change another
// process is running (or repairing) to end, so that it never runs a
// toolchain half made, but never for the change it is called from.

#include <filesystem>
#include <string_view>

#include "config/change_lock.hpp"
#include "errors/error.hpp"
#include "platform/file_lock.hpp"

namespace morvel::install {

// The failure of a command that found the toolchain `name` uninstalled by
// another command once it came to use it.
Error uninstalled_meanwhile(std::string_view name);

class InstallLock {
 public:
  // What an interrupted change that cannot be undone means: the toolchain is
  // damaged and nothing may be built on it (the error), or it is about to be
  // removed anyway (a warning, and the lock).
  enum class IfDamaged { Fail, Warn };

  // Waits for the lock of the toolchain `name` (its folder in
  // `toolchains_dir`), then undoes an interrupted change of it. With
  // `LockWait::No`, a lock held elsewhere fails at once with the I/O error
  // `resource_unavailable_try_again`.
  static Result<InstallLock> acquire(const std::filesystem::path& toolchains_dir, std::string_view name,
                                     IfDamaged if_damaged = IfDamaged::Fail,
                                     platform::LockWait wait = platform::LockWait::Yes);

  // Makes the toolchain `name` whole before it is used: when its journal is
  // there, waits for the lock (shared at once on the thread that holds it),
  // and undoes the change if the journal is still there then; tells whether
  // it undid one.
  // Costs one look for the journal otherwise.
  static Result<bool> recover_unless_running(const std::filesystem::path& toolchains_dir, std::string_view name);

  // Whether taking the lock undid an interrupted change.
  bool recovered() const { return m_recovered; }

  // Fails when the toolchain at `dest`, there when the command began, is
  // gone now that the lock is held: another command uninstalled it while
  // this one waited. (A folder that the undo of a killed first install
  // removed is no such case.)
  Result<void> expect_still_installed(const std::filesystem::path& dest, std::string_view name) const;

 private:
  InstallLock(config::ChangeLock changing, platform::ReentrantFileLock lock, bool recovered)
      : m_changing(std::move(changing)), m_lock(std::move(lock)), m_recovered(recovered) {}
  // Held first and let go last: no bulk removal of the home runs while the
  // toolchain is changed.
  config::ChangeLock m_changing;
  platform::ReentrantFileLock m_lock;
  bool m_recovered = false;
};

}  // namespace morvel::install
