/*
 * Implements the disk writer's raw file calls on POSIX, retrying open and write when a signal
 * interrupts them.
 */
#include "platform/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvel::platform {

int make_dir(const char* path, std::uint32_t mode) { return ::mkdir(path, static_cast<mode_t>(mode)) == 0 ? 0 : errno; }

int create_file(const char* path, std::uint32_t mode) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  // Negated, so a failure can never be mistaken for a descriptor, which is never negative.
  return fd >= 0 ? fd : -errno;
}

int write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that accepts nothing would loop forever; EIO ends it.
    if (n == 0) return EIO;
    // After a short write, only the bytes not yet written stay in the span for the next try.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int close_fd(int fd) {
  // Not retried on EINTR: the descriptor is released either way on Linux.
  if (::close(fd) == 0) return 0;
  return errno == EINTR ? 0 : errno;
}

}  // namespace morvel::platform
