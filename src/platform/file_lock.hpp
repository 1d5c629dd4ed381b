#pragma once
// Whole-file locks shared between processes: readers take a shared lock,
// writers an exclusive one, and both wait until it is granted.
//
// Writers replace a locked file by renaming a new one over it, so a waiter
// may end up holding the lock of a file that is no longer at its path. Each
// open therefore checks, once the lock is granted, that the locked file is
// still the one at the path, and starts again on the new file when it is not.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace morvel::platform {

enum class LockMode { Shared, Exclusive };

// An open file holding a whole-file lock; closing it releases the lock.
class LockedFile {
 public:
  // Opens the existing file at `path` for reading and waits for the lock.
  // A missing file is `std::errc::no_such_file_or_directory`.
  static std::expected<LockedFile, std::error_code> open(const std::filesystem::path& path, LockMode mode);

  // Waits for the exclusive lock of the directory at `dir`. Writers of a file
  // that is replaced by renames hold it from their read to their rename, so
  // no two of them can work from the same old content.
  static std::expected<LockedFile, std::error_code> lock_directory(const std::filesystem::path& dir);

  // The rest of the file's content from the current position.
  std::expected<std::string, std::error_code> read_to_end();

  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();

 private:
  explicit LockedFile(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

}  // namespace morvel::platform
