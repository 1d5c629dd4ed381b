// A process descriptor (pidfd) for a process id, for the POSIX
// implementations: -1 with errno set when the system has none.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace morvel::platform {

inline int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace morvel::platform
