#include "platform/file_lock.hpp"

#include "platform/fd_io.hpp"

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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    LockedFile file(fd);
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

std::expected<LockedFile, std::error_code> LockedFile::lock_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  LockedFile held(fd);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return held;
}

std::expected<std::string, std::error_code> LockedFile::read_to_end() {
  std::string out;
  if (int err = platform::read_to_end(m_fd, out)) return std::unexpected(std::error_code(err, std::generic_category()));
  return out;
}

LockedFile::LockedFile(LockedFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace morvel::platform
