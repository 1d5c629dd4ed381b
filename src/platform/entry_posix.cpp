#include "platform/entry.hpp"

#include "platform/errno_posix.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvel::platform {

std::expected<bool, std::error_code> entry_resolves(const std::filesystem::path& dir, const std::filesystem::path& name) {
  // Every proxied tool call asks this of its toolchain: one look at the
  // whole path answers the common cases, found or missing (the folder or
  // the entry). Any other failure needs to know which of the two failed, so
  // it takes the long way below.
  const std::filesystem::path whole = dir / name;
  if (fits_path_limit(whole)) {
    struct stat st {};
    if (::stat(whole.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(last_os_error());
  }
  int fd = ::openat(dfd, name.c_str(), O_PATH | O_CLOEXEC);
  bool found = fd >= 0;
  if (found) {
    // Opened with links followed, so the object is never a link itself; a
    // link that leads nowhere failed to open above.
    struct stat st {};
    found = ::fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode);
    ::close(fd);
  }
  ::close(dfd);
  return found;
}

bool fits_path_limit(const std::filesystem::path& path) { return path.native().size() < PATH_MAX; }

bool is_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace morvel::platform
