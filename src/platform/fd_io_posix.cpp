/*
 * Owns descriptors and opens, reads and resolves files through them on POSIX. `open_directory`
 * makes the `dir_fd` handle that `open_regular_file` resolves its path against, and `read_to_end`
 * then drains such a file.
 */
#include "platform/fd_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cerrno>

namespace morvel::platform {

// Self-assignment is skipped, since closing first would close the very descriptor this object
// would then keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (m_fd >= 0) ::close(m_fd);
}

int read_to_end(int fd, std::string& out) {
  std::size_t chunk = 4096;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    const ssize_t n = ::read(fd, out.data() + used, chunk);
    // errno is saved at once, before the resize below can touch it.
    const int err = errno;
    // Only the bytes actually read are kept; on end of file or error this chunk's space is dropped
    // again.
    out.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) {
      if (err == EINTR) continue;
      return err;
    }
    if (n == 0) return 0;
    // The next read asks for as much as the string holds, so it roughly doubles: from empty, 4096,
    // then 8192, then 16384 bytes.
    chunk = std::max(chunk, out.size());
  }
}

std::expected<int, int> open_regular_file(const std::filesystem::path& path, int dir_fd) {
  int fd;
  do {
    // O_NONBLOCK keeps a FIFO's open from waiting for a writer.
    fd = ::openat(dir_fd < 0 ? AT_FDCWD : dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : NOT_A_REGULAR_FILE;
  if (err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  // Reads of a regular file never block; clear the flag anyway so the
  // descriptor behaves as an ordinary one.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::expected<int, int> open_directory(const std::filesystem::path& path) {
  constexpr int FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const std::string& text = path.native();
  // A short path is opened whole, in one call.
  if (text.size() < PATH_MAX) {
    const int fd = ::open(text.c_str(), FLAGS);
    if (fd < 0) return std::unexpected(errno);
    return fd;
  }
  // Pieces end at a separator and stay below PATH_MAX; a single name longer
  // than that cannot exist, so that case fails as the system says.
  int dir = text.front() == '/' ? -1 : AT_FDCWD;
  std::size_t start = 0;
  if (dir == -1) {
    dir = ::open("/", FLAGS);
    if (dir < 0) return std::unexpected(errno);
    start = 1;
  }
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + PATH_MAX - 1);
    if (end < text.size()) {
      const std::size_t slash = text.rfind('/', end);
      // The piece is cut back to the last separator in range, unless none lies after `start`.
      end = slash != std::string::npos && slash > start ? slash : end;
    }
    const std::string piece = text.substr(start, end - start);
    const int next = ::openat(dir, piece.c_str(), FLAGS);
    const int err = errno;
    if (dir != AT_FDCWD) ::close(dir);
    if (next < 0) return std::unexpected(err);
    dir = next;
    // Repeated separators are skipped, so the next piece never begins with '/' and is never taken
    // as absolute.
    start = end;
    while (start < text.size() && text[start] == '/') ++start;
  }
  return dir;
}

}  // namespace morvel::platform
