#include "platform/fs.hpp"

#include "platform/errno_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <limits>
#include <memory>
#include <cstdlib>
#include <optional>
#include <vector>

#include <algorithm>
#include <cerrno>

namespace morvel::platform::fs {
namespace {

thread_local bool t_unknown_entry_kinds = false;

SysResult<void> check(int rc) {
  if (rc != 0) return std::unexpected(last_os_error());
  return {};
}

SysResult<Fd> open_fd(const Path& path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  return Fd(fd);
}

Kind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::Directory;
  if (S_ISREG(mode)) return Kind::Regular;
  if (S_ISLNK(mode)) return Kind::Symlink;
  return Kind::Other;
}

Kind kind_of_dirent(unsigned char type) {
  switch (type) {
    case DT_DIR: return Kind::Directory;
    case DT_REG: return Kind::Regular;
    case DT_LNK: return Kind::Symlink;
    case DT_UNKNOWN: return Kind::Unknown;
    default: return Kind::Other;
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (m_fd >= 0) ::close(m_fd);
}

SysResult<void> Fd::close() {
  // POSIX leaves the descriptor closed whatever close reports, EINTR included:
  // it is never retried.
  return check(::close(std::exchange(m_fd, -1)));
}

SysResult<Kind> kind_of(const Path& path, Links links) {
  struct stat st;
  int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(last_os_error());
  return kind_of_mode(st.st_mode);
}

SysResult<unsigned> permissions_of(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::error_code not_a_regular_file() {
  struct Category final : std::error_category {
    const char* name() const noexcept override { return "morvel.fs"; }
    std::string message(int) const override { return "not a regular file"; }
  };
  static const Category category;
  return std::error_code(1, category);
}

SysResult<Path> rewrite_target(const Path& path) {
  // As many links as the kernel itself follows in one lookup.
  constexpr int MAX_LINKS = 40;
  Path at = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return std::unexpected(last_os_error());
    }
    if (S_ISREG(st.st_mode)) return at;
    if (!S_ISLNK(st.st_mode)) return std::unexpected(not_a_regular_file());
    if (links == MAX_LINKS) return std::unexpected(os_error(ELOOP));
    auto target = read_link(at);
    if (!target) return std::unexpected(target.error());
    // A relative target is relative to the link's folder; joined, not
    // normalised, so a ".." in it still goes where the system would take it.
    at = target->is_absolute() ? std::move(*target) : at.parent_path() / *target;
  }
}

SysResult<Fd> open_for_reading(const Path& path) { return open_fd(path, O_RDONLY); }

SysResult<Fd> open_regular_file(const Path& path, std::uint64_t* size) { return open_regular_file_at(Fd(), path, size); }

SysResult<Fd> open_regular_file_at(const Fd& dir, const Path& path, std::uint64_t* size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOCTTY: a
  // terminal must never become ours.
  int fd;
  do fd = ::openat(dir.is_open() ? dir.get() : AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_os_error());
  Fd file(fd);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  // O_NONBLOCK stays set: it has no effect on a regular file, whose reads
  // block (briefly) either way, and clearing it would cost two more system
  // calls on every file the proxy reads.
  return file;
}

SysResult<Fd> create_new(const Path& path) { return open_fd(path, O_WRONLY | O_CREAT | O_EXCL, 0666); }

SysResult<Fd> create_or_truncate(const Path& path) { return open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0666); }

SysResult<Fd> create_if_missing(const Path& path) { return open_fd(path, O_WRONLY | O_CREAT | O_APPEND, 0666); }

SysResult<Fd> open_regular_for_update(const Path& path, Reopen how) {
  const int flags = how == Reopen::Fresh ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR;
  auto file = open_fd(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  // A FIFO nobody reads refuses a writer that will not wait.
  if (!file && file.error() == std::errc::no_such_device_or_address)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (!file) return file;
  struct stat st;
  if (::fstat(file->get(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  int fl = ::fcntl(file->get(), F_GETFL);
  if (fl < 0 || ::fcntl(file->get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return std::unexpected(last_os_error());
  return file;
}

SysResult<Fd> open_directory(const Path& path, Links links) {
  return open_fd(path, O_RDONLY | O_DIRECTORY | (links == Links::NoFollow ? O_NOFOLLOW : 0));
}

SysResult<Fd> open_directory_handle(const Path& path) {
  constexpr int FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const std::string& text = path.native();
  if (text.size() < PATH_MAX) return open_fd(path, FLAGS);
  // Pieces end at a separator and stay below PATH_MAX; a single name longer
  // than that cannot exist, so that case fails as the system says.
  Fd dir;
  std::size_t start = 0;
  if (text.front() == '/') {
    auto root = open_fd("/", FLAGS);
    if (!root) return root;
    dir = std::move(*root);
    start = 1;
  }
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + PATH_MAX - 1);
    if (end < text.size()) {
      const std::size_t slash = text.rfind('/', end);
      end = slash != std::string::npos && slash > start ? slash : end;
    }
    const std::string piece = text.substr(start, end - start);
    const int next = ::openat(dir.is_open() ? dir.get() : AT_FDCWD, piece.c_str(), FLAGS);
    if (next < 0) return std::unexpected(last_os_error());
    dir = Fd(next);
    start = end;
    while (start < text.size() && text[start] == '/') ++start;
  }
  return dir;
}

SysResult<Fd> open_directory_at(const Fd& parent, const std::string& name) {
  int fd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  return Fd(fd);
}

SysResult<void> read_to_end(const Fd& file, std::string& out, std::optional<std::uint64_t> size) {
  const std::size_t start = out.size();
  // One more byte than `size`, so that a file of exactly that size shows
  // its end with a short read. The size is what the file says of itself: a
  // large one (sparse, or growing) is still read in growing pieces, never
  // by reserving all it claims at once.
  constexpr std::size_t FIRST_READ_LIMIT = std::size_t{1} << 20;
  std::size_t chunk = 4096;
  if (size) chunk = static_cast<std::size_t>(std::min<std::uint64_t>(*size, FIRST_READ_LIMIT - 1)) + 1;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    const ssize_t n = ::read(file.get(), out.data() + used, chunk);
    const int err = errno;
    out.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) {
      if (err == EINTR) continue;
      return std::unexpected(std::error_code(err, std::generic_category()));
    }
    if (n == 0) return {};
    if (size && static_cast<std::size_t>(n) < chunk && out.size() - start == *size) return {};
    chunk = std::max<std::size_t>(4096, out.size() - start);
  }
}

SysResult<std::size_t> read_some(const Fd& file, std::span<std::byte> buf) {
  for (;;) {
    const ssize_t n = ::read(file.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

SysResult<void> truncate_at(const Fd& file, std::uint64_t offset) {
  if (::ftruncate(file.get(), static_cast<off_t>(offset)) != 0) return std::unexpected(last_os_error());
  if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(last_os_error());
  return {};
}

SysResult<void> write_all(const Fd& file, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(file.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<void> sync(const Fd& file) { return check(::fsync(file.get())); }

SysResult<void> copy_rest(const Fd& from, const Fd& to) {
  std::vector<std::byte> buf(std::size_t{1} << 18);
  for (;;) {
    auto n = read_some(from, buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto w = write_all(to, std::string_view(reinterpret_cast<const char*>(buf.data()), *n)); !w) return w;
  }
}

SysResult<void> set_permissions(const Fd& file, unsigned mode) {
  return check(::fchmod(file.get(), static_cast<mode_t>(mode & 07777)));
}

SysResult<std::vector<DirEntry>> list_directory(const Fd& dir) {
  // A duplicate for the listing: closing the stream closes it, not `dir`.
  int listing_fd = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return std::unexpected(last_os_error());
  DIR* d = ::fdopendir(listing_fd);
  if (!d) {
    auto err = last_os_error();
    ::close(listing_fd);
    return std::unexpected(err);
  }
  // Starts from the first entry even when `dir` was listed before.
  ::rewinddir(d);
  std::vector<DirEntry> entries;
  std::error_code err;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) err = last_os_error();
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), t_unknown_entry_kinds ? Kind::Unknown : kind_of_dirent(e->d_type)});
  }
  ::closedir(d);
  if (err) return std::unexpected(err);
  return entries;
}

SysResult<void> remove_at(const Fd& dir, const std::string& name, EntryType type) {
  return check(::unlinkat(dir.get(), name.c_str(), type == EntryType::Directory ? AT_REMOVEDIR : 0));
}

SysResult<void> remove_file(const Path& path) { return check(::unlink(path.c_str())); }
SysResult<void> remove_empty_dir(const Path& path) { return check(::rmdir(path.c_str())); }
SysResult<void> make_dir(const Path& path) { return check(::mkdir(path.c_str(), 0777)); }
SysResult<void> rename(const Path& from, const Path& to) { return check(::rename(from.c_str(), to.c_str())); }
SysResult<void> symlink(const Path& target, const Path& link) { return check(::symlink(target.c_str(), link.c_str())); }
SysResult<void> hard_link(const Path& existing, const Path& link) {
  return check(::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0));
}

SysResult<Path> read_link(const Path& link) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_os_error());
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return Path(std::move(buf));
    }
    buf.resize(buf.size() * 2);
  }
}

SysResult<Path> current_exe() { return read_link("/proc/self/exe"); }

SysResult<Path> current_dir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) return Path(buf);
  if (errno != ERANGE && errno != ENAMETOOLONG) return std::unexpected(last_os_error());
  // Deeper than the limit: the C library walks up the folders itself.
  std::unique_ptr<char, decltype(&std::free)> whole(::getcwd(nullptr, 0), &std::free);
  if (!whole) return std::unexpected(last_os_error());
  return Path(whole.get());
}

SysResult<std::uint64_t> free_space(const Path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  // Some file systems (network and user-space ones) give no figures at all.
  if (st.f_blocks == 0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t{st.f_bavail} * std::uint64_t{st.f_frsize};
}

testing::ScopedUnknownEntryKinds::ScopedUnknownEntryKinds()
    : m_previous(std::exchange(t_unknown_entry_kinds, true)) {}
testing::ScopedUnknownEntryKinds::~ScopedUnknownEntryKinds() { t_unknown_entry_kinds = m_previous; }

}  // namespace morvel::platform::fs
