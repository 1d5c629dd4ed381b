#include "utils/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace morvel::utils::raw {
namespace {

int remove_entries(int dirfd);

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Removes `name` below `parent`: a directory with its contents, anything
// else (a link included) as the entry itself.
int remove_entry(int parent, const char* name) {
  Fd dir{::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) {
    int err = errno;
    if (err != ENOTDIR && err != ELOOP) return err;
    return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
  }
  if (int err = remove_entries(dir.fd)) return err;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int remove_entries(int dirfd) {
  // List first, then remove: the listing stays valid whatever the removal does.
  int listing_fd = ::dup(dirfd);
  if (listing_fd < 0) return errno;
  DIR* d = ::fdopendir(listing_fd);
  if (!d) {
    int err = errno;
    ::close(listing_fd);
    return err;
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  int err = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(name, e->d_type);
  }
  ::closedir(d);
  if (err) return err;

  int first = 0;
  for (const auto& [name, type] : entries) {
    int r = type == DT_DIR || type == DT_UNKNOWN
                ? remove_entry(dirfd, name.c_str())
                : (::unlinkat(dirfd, name.c_str(), 0) == 0 ? 0 : errno);
    if (r != 0 && r != ENOENT && first == 0) first = r;
  }
  return first;
}

}  // namespace

std::expected<void, IoError> remove_tree(const std::filesystem::path& path) {
  Fd dir{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) {
    int err = errno;
    struct stat st;
    if ((err == ENOTDIR || err == ELOOP) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (::unlink(path.c_str()) == 0) return {};
      err = errno;
    }
    return std::unexpected(IoError::from_errno(err));
  }
  if (int err = remove_entries(dir.fd)) return std::unexpected(IoError::from_errno(err));
  if (::rmdir(path.c_str()) != 0) return std::unexpected(IoError::last());
  return {};
}

std::expected<void, IoError> remove_tree_contents(const std::filesystem::path& dir) {
  Fd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.fd < 0) return std::unexpected(IoError::last());
  if (int err = remove_entries(fd.fd)) return std::unexpected(IoError::from_errno(err));
  return {};
}

std::expected<void, IoError> remove_tree_contents_below(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute()) return std::unexpected(IoError::from_errno(EINVAL));
  Fd fd{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.fd < 0) return std::unexpected(IoError::last());
  for (const auto& step : relative) {
    if (step == "." || step.empty()) continue;
    if (step == "..") return std::unexpected(IoError::from_errno(EINVAL));
    Fd next{::openat(fd.fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (next.fd < 0) return std::unexpected(IoError::last());
    std::swap(fd.fd, next.fd);
  }
  if (int err = remove_entries(fd.fd)) return std::unexpected(IoError::from_errno(err));
  return {};
}

}  // namespace morvel::utils::raw
