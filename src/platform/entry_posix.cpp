#include "platform/entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvel::platform {
namespace {
std::error_code last_os_error() { return std::error_code(errno, std::generic_category()); }
}  // namespace

std::expected<bool, std::error_code> entry_resolves(const std::filesystem::path& dir, const std::filesystem::path& name) {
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

bool is_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace morvel::platform
