/*
 * Identifies files by device and inode without opening them, and opens this process's own
 * executable through the proc file system.
 */
#include "platform/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvel::platform::fs {

SysResult<FileId> identity_of(const Path& path, Links links) {
  struct stat st {};
  // `lstat` identifies a link itself; `stat` identifies what it leads to.
  const int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

SysResult<Fd> open_current_exe() {
  int fd;
  // This link opens the running image even after its path was renamed over.
  do fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return Fd(fd);
}

}  // namespace morvel::platform::fs
