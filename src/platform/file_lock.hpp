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
#include <string>
#include <system_error>

#include "platform/fs.hpp"

namespace morvel::platform {

enum class LockMode { Shared, Exclusive };

// An open file holding a whole-file lock; closing it releases the lock.
class LockedFile {
 public:
  // Opens the existing file at `path` for reading and waits for the lock.
  // A missing file is `std::errc::no_such_file_or_directory`.
  static std::expected<LockedFile, std::error_code> open(const std::filesystem::path& path, LockMode mode);

  // Creates the lock file at `path` if needed and waits for its exclusive
  // lock. Only a regular file will do (a planted FIFO or link to a device is
  // refused, never waited on).
  static std::expected<LockedFile, std::error_code> lock_writers(const std::filesystem::path& path);

  // The rest of the file's content from the current position.
  std::expected<std::string, std::error_code> read_to_end();

 private:
  explicit LockedFile(fs::Fd file) : m_file(std::move(file)) {}
  fs::Fd m_file;
};

}  // namespace morvel::platform
