#pragma once
// Whole-file locks shared between processes: readers take a shared lock on
// the file they read, and wait until it is granted.
//
// Writers do not lock the file itself: with readers coming back to back,
// their shared locks overlap and an exclusive lock on the same file may never
// be granted. Writers serialise among themselves on a lock file of their own
// (`lock_writers`) and replace the file by renaming a complete new one over
// it, so a reader sees the old or the new content, never a mix.
//
// Writers replace a locked file by renaming a new one over it, so a waiter
// may end up holding the lock of a file that is no longer at its path. Each
// open therefore checks, once the lock is granted, that the locked file is
// still the one at the path, and starts again on the new file when it is not.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs.hpp"

namespace morvel::platform {

enum class LockMode { Shared, Exclusive };
enum class LockWait { Yes, No };

// Called once when a wait for a lock begins, that is when another process
// holds it; never when the lock is free, which costs no more for it.
using WaitNotice = std::function<void()>;

// An open file holding a whole-file lock; closing it releases the lock.
class LockedFile {
 public:
  // Opens the existing file at `path` for reading and waits for the lock
  // (with `LockWait::No`, a lock held elsewhere is
  // `std::errc::resource_unavailable_try_again` at once). A missing file is
  // `std::errc::no_such_file_or_directory`.
  static std::expected<LockedFile, std::error_code> open(const std::filesystem::path& path, LockMode mode,
                                                         LockWait wait = LockWait::Yes);

  // Creates the lock file at `path` if needed and waits for its exclusive
  // lock. Only a regular file will do: anything else there, a link included,
  // is `fs::not_a_regular_file()`, refused at once and never waited on.
  static std::expected<LockedFile, std::error_code> lock_writers(const std::filesystem::path& path,
                                                                const WaitNotice& on_wait = {});

  // As `lock_writers`, in either mode; with `LockWait::No` a lock held
  // elsewhere is `std::errc::resource_unavailable_try_again` at once. A file
  // removed (or replaced) while the lock was awaited is not the one at the
  // path any more: the lock is taken again on the file that is there now, so
  // whoever holds the lock may delete the file. With `IfRemoved::Fail` it is
  // `std::errc::no_such_file_or_directory` instead, and nothing is made
  // again: the holder removed what the file stood for.
  enum class IfRemoved { LockAgain, Fail };
  static std::expected<LockedFile, std::error_code> create_and_lock(const std::filesystem::path& path, LockMode mode,
                                                                    LockWait wait,
                                                                    IfRemoved if_removed = IfRemoved::LockAgain,
                                                                    const WaitNotice& on_wait = {});

  // Creates a new file at `path` and takes its exclusive lock, so that the
  // file names a live holder for as long as it is at its path. An entry
  // already there is `std::errc::file_exists`; so is a new file that someone
  // else locked (and may have removed) in the moment before our lock, so the
  // caller picks another name either way.
  static std::expected<LockedFile, std::error_code> create_new_locked(const std::filesystem::path& path);

  // The rest of the file's content from the current position.
  std::expected<std::string, std::error_code> read_to_end();

  // The descriptor holding the lock: a program started with it inherited
  // holds the lock too, until it ends, whenever this process lets go.
  int descriptor() const { return m_file.get(); }

 private:
  friend class ReentrantFileLock;
  explicit LockedFile(fs::Fd file) : m_file(std::move(file)) {}
  // `open`'s loop; with `fs::Links::NoFollow`, as a lock file is opened.
  static std::expected<LockedFile, std::error_code> open_with(const std::filesystem::path& path, LockMode mode,
                                                              LockWait wait, fs::Links links,
                                                              const WaitNotice& on_wait);
  fs::Fd m_file;
};

// Files in use while they are there: a process keeps a shared lock on such a
// file for as long as it needs it (a program started from the file inherits
// the locked descriptor and so holds it until it ends), and a later process
// removes the file only when nobody holds it.

// Opens the existing regular file at `path` for reading and takes a shared
// lock on it (granted at once unless someone is removing the file). The
// descriptor is close-on-exec like every other.
std::expected<fs::Fd, std::error_code> open_held(const std::filesystem::path& path);

// Removes the entry `name` of the directory `dir` when it is a regular file
// of this user that no open file holds a lock on and `is_ours` accepts;
// returns whether it was removed. `is_ours` is given the file open for
// reading at its start, while this call holds its lock. A link, anything but
// a regular file, another user's file, one this user may not read, a file in
// use and one `is_ours` refuses are left alone. The entry is checked to be
// the file that was judged before it is removed.
std::expected<bool, std::error_code> remove_unless_held(const fs::Fd& dir, const std::string& name,
                                                        const std::function<bool(const fs::Fd&)>& is_ours);

// A file made new for writing, and held (as by `open_held`) from before a
// byte is in it: its writer keeps `held` until the file is in place or
// removed, so a killed writer's file is one nobody holds.
struct NewHeldFile {
  fs::Fd file;
  fs::Fd held;
};
// Creates the file at `path` exclusively and holds it. A sweep may remove a
// new file in the moment before its hold (nobody held it yet): that is
// `std::errc::file_exists`, as for an entry already there, so the caller
// draws another name; nothing is removed.
std::expected<NewHeldFile, std::error_code> create_held(const std::filesystem::path& path);

// Removes, as `remove_unless_held` does, every entry of the folder `dir`
// (a link to it followed) whose name `is_name` accepts; `removed` hears of
// each such entry what became of it. Fails only when the folder cannot be
// opened or listed.
using RemovedReport = std::function<void(const std::string& name, const std::expected<bool, std::error_code>& removed)>;
std::expected<void, std::error_code> remove_unheld_files(const std::filesystem::path& dir,
                                                         const std::function<bool(std::string_view)>& is_name,
                                                         const std::function<bool(const fs::Fd&)>& is_ours,
                                                         const RemovedReport& removed = {});

// An exclusive whole-file lock that a thread holds once, however many of its
// code paths ask for it (reentrant, as the name says). A whole-file lock
// belongs to one open file, so a thread that opened the file a second time
// and waited for the lock there would wait for itself for ever; here a second
// `acquire` of a file this thread already holds shares the hold at once, and
// `wait_released` returns at once. The lock goes when the last holder goes.
//
// The holder is the thread that took it: the same thread asking again shares
// the hold at once, while another thread of the process waits for it as
// another process would.
class ReentrantFileLock {
 public:
  // Opens the existing regular file at `path` and waits for its exclusive
  // lock, unless this thread holds it already (with `LockWait::No`, a lock
  // held elsewhere is `std::errc::resource_unavailable_try_again` at once).
  // Anything but a regular file there, a link included, is
  // `fs::not_a_regular_file()`, refused at once and never waited on.
  static std::expected<ReentrantFileLock, std::error_code> acquire(const std::filesystem::path& path,
                                                             LockWait wait = LockWait::Yes,
                                                             const WaitNotice& on_wait = {});

  // Waits until no other process holds the lock of the file at `path`;
  // returns at once when the file is missing, this process holds it, or a
  // process this one descends from holds it (a change that started this
  // process, its version probe, and waits for it to end).
  static void wait_released(const std::filesystem::path& path, const WaitNotice& on_wait = {});

  ReentrantFileLock(ReentrantFileLock&& other) noexcept;
  ReentrantFileLock& operator=(ReentrantFileLock&&) = delete;
  ReentrantFileLock(const ReentrantFileLock&) = delete;
  ~ReentrantFileLock();

  // Whether this hold was taken by the process before (shared at once).
  bool reentered() const { return m_reentered; }

 private:
  struct FileId {
    unsigned long long dev = 0, ino = 0;
    bool operator==(const FileId&) const = default;
  };
  ReentrantFileLock(FileId id, bool reentered) : m_id(id), m_reentered(reentered) {}
  std::optional<FileId> m_id;
  bool m_reentered = false;
};

}  // namespace morvel::platform
