#pragma once
// Changes of toolchains and the bulk removals of the morvel home (`self
// uninstall`, `self upgrade-data`) exclude each other through one lock file
// in the home: every change holds it shared for as long as it holds an
// install lock (a first install too, whose toolchain has no lock file yet),
// and a bulk removal holds it exclusively. A removal waits for the changes
// under way, and no change starts until it has ended.
//
// Within a process the lock is taken once and shared by every holder, in
// either mode: the removal's own steps (each toolchain removed under its
// install lock) and a change nested in another go on at once instead of
// waiting for their own process.
//
// The removal deletes the lock file with the home, last of the home's
// entries. A change that waited for it then holds the lock of a file no
// longer at its path: it fails, and makes nothing again (a waiter never
// makes the file again, and nobody makes it where the home is gone).

#include <filesystem>
#include <optional>
#include <string_view>

#include "errors/error.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_lock.hpp"

namespace morvel::config {

inline constexpr std::string_view CHANGE_LOCK_NAME = ".changes.lock";

class ChangeLock {
 public:
  enum class Role { Change, BulkRemoval };

  // Takes the lock of the morvel home `home` for `role`, waiting for the
  // holders of the other kind. Fails with the I/O error
  // `no_such_file_or_directory` when the home is gone or was removed while
  // this waited, and with `resource_unavailable_try_again` when `wait` is
  // `LockWait::No` and the lock is held elsewhere.
  static Result<ChangeLock> acquire(const std::filesystem::path& home, Role role,
                                    platform::LockWait wait = platform::LockWait::Yes);

  // The descriptor of this process's hold, for a program it starts to
  // inherit: the lock is then held until that program has ended too.
  int descriptor() const;

  ChangeLock(ChangeLock&& other) noexcept;
  ChangeLock& operator=(ChangeLock&&) = delete;
  ChangeLock(const ChangeLock&) = delete;
  ~ChangeLock();

 private:
  explicit ChangeLock(platform::fs::FileId id) : m_id(id) {}
  std::optional<platform::fs::FileId> m_id;
};

}  // namespace morvel::config
