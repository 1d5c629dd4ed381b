#include "platform/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace morvel::platform {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<LockedFile, std::error_code> LockedFile::open(const std::filesystem::path& path, LockMode mode) {
  while (true) {
    // Only a regular file: a FIFO or device at the path must not block or
    // feed us forever; it reads as missing.
    auto opened = fs::open_regular_file(path);
    if (!opened)
      return std::unexpected(opened.error() == std::errc::invalid_argument
                                 ? std::make_error_code(std::errc::no_such_file_or_directory)
                                 : opened.error());
    const int fd = opened->get();
    LockedFile file(std::move(*opened));
    int rc;
    do {
      rc = ::flock(fd, mode == LockMode::Shared ? LOCK_SH : LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_error());

    struct stat held {}, now {};
    if (::fstat(fd, &held) != 0) return std::unexpected(last_error());
    // Removed while we waited: reported as missing, as if we had come later.
    if (::stat(path.c_str(), &now) != 0) return std::unexpected(last_error());
    if (held.st_dev == now.st_dev && held.st_ino == now.st_ino) return file;
    // A writer renamed a new file into place while we waited: lock that one.
  }
}

std::expected<LockedFile, std::error_code> LockedFile::lock_writers(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  LockedFile file{fs::Fd(fd)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return file;
}

std::expected<std::string, std::error_code> LockedFile::read_to_end() {
  std::string out;
  auto read = fs::read_to_end(m_file, out);
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace morvel::platform
