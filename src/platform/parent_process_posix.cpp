#include "platform/parent_process.hpp"
#include "platform/inherited_signals_posix.hpp"
#include "platform/errno_posix.hpp"
#include "platform/pidfd_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace morvel::platform {
namespace {

// 0 when the process is alive, else the errno: ESRCH once it has ended,
// EBADF when `fd` is not a process descriptor.
int probe_pidfd(int fd) {
#ifdef SYS_pidfd_send_signal
  if (::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) == 0) return 0;
  return errno;
#else
  (void)fd;
  return ENOSYS;
#endif
}

}  // namespace

std::expected<int, std::error_code> spawn_with_parent_descriptor(ChildSpec launch, std::string_view fd_var,
                                                                 std::initializer_list<int> keep) {
  // The child is started here rather than as a waited-for Child: it must
  // outlive this process, so it is neither tied to our end nor reaped.
  int self = open_pidfd(static_cast<int>(::getpid()));
  if (self < 0) return std::unexpected(os_error(errno));
  launch.env.push_back(std::string(fd_var) + "=" + std::to_string(self));
  // Built before fork, so the child does not allocate.
  std::vector<std::string> storage;
  storage.push_back(launch.arg0);
  storage.insert(storage.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv, envp;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& e : launch.env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(self);
    return std::unexpected(os_error(e));
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only the child's copies lose close-on-exec: no other child of ours
    // inherits the descriptors.
    bool inherited = ::fcntl(self, F_SETFD, 0) == 0;
    for (const int fd : keep) inherited = inherited && ::fcntl(fd, F_SETFD, 0) == 0;
    if (inherited) {
      detail::restore_inherited_signals();
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(launch.program.c_str(), argv.data(), envp.data());
    }
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  int fork_errno = pid < 0 ? errno : 0;
  ::close(self);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(os_error(fork_errno));
  }
  int child_errno = 0;
  ssize_t n;
  do n = ::read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(os_error(child_errno));
  }
  return static_cast<int>(pid);
}

std::expected<void, std::error_code> wait_for_process_descriptor(std::string_view fd_text) {
  int fd = -1;
  auto [p, ec] = std::from_chars(fd_text.data(), fd_text.data() + fd_text.size(), fd);
  if (ec != std::errc() || p != fd_text.data() + fd_text.size() || fd < 0 || ::fcntl(fd, F_GETFD) < 0)
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // Children started from here on must not inherit it.
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Anything but a process descriptor is refused before waiting on it: a
  // pipe or a terminal at that number could keep poll waiting forever.
  int alive = probe_pidfd(fd);
  if (alive != 0 && alive != ESRCH && alive != EPERM) {
    ::close(fd);
    return std::unexpected(os_error(alive == EINVAL ? EBADF : alive));
  }
  if (alive != ESRCH) {
    pollfd pfd{fd, POLLIN, 0};
    for (;;) {
      int r = ::poll(&pfd, 1, -1);
      if (r > 0) break;
      if (r < 0 && errno != EINTR) {
        int e = errno;
        ::close(fd);
        return std::unexpected(os_error(e));
      }
    }
  }
  ::close(fd);
  return {};
}

}  // namespace morvel::platform
