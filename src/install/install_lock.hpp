#pragma once
// Keeps two processes from installing the same toolchain at once: an
// exclusive whole-file lock on ".<name>.lock" in the toolchains folder,
// held while the install runs and released when the value goes. A second
// installer waits for the first. The lock file stays (deleting it would let
// a waiter lock a file a third process no longer sees); the toolchain
// listing skips plain files.
//
// The lock is the process's (platform::ProcessLock): a code path that asks
// for it again while the process holds it (a component change inside an
// update, a tool lookup asking the installed compiler for its version) goes
// on at once instead of waiting for itself.

#include <filesystem>
#include <string_view>

#include "errors/error.hpp"
#include "platform/file_lock.hpp"

namespace morvel::install {

class InstallLock {
 public:
  static Result<InstallLock> acquire(const std::filesystem::path& toolchains_dir, std::string_view name);

 private:
  explicit InstallLock(platform::ProcessLock lock) : m_lock(std::move(lock)) {}
  platform::ProcessLock m_lock;
};

}  // namespace morvel::install
