/*
 * Starts programs on POSIX: replaces this process, spawns a waited child, captures a child's
 * output under a timeout, or launches a detached program through an intermediate process. argv and
 * envp are built from the spec before any fork, so between fork and exec the children only connect
 * streams, set signals and exec. Each fork path uses a close-on-exec report pipe: a successful
 * exec closes it and the parent reads end of file, while a failed dup2 or exec writes errno, which
 * becomes the returned error. Child owns the pid and the pipes' read ends; run_capturing reaches
 * into it through CaptureAccess.
 */
#include "platform/child_process.hpp"
#include "platform/inherited_signals_posix.hpp"
#include "platform/errno_posix.hpp"
#include "platform/pidfd_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

extern char** environ;

namespace morvel::platform {
namespace {

// Argument and environment arrays for execve, built before fork so the child
// does not allocate. They point into `launch`, which must outlive them
// (execve only reads through the pointers).
struct ExecArrays {
  std::vector<char*> argv;
  std::vector<char*> envp;

  // argv is arg0, the arguments and a null terminator; envp is the entries plus a null. Both are
  // reserved to their final size.
  explicit ExecArrays(const ChildSpec& launch) {
    auto text = [](const std::string& s) { return const_cast<char*>(s.c_str()); };
    argv.reserve(launch.args.size() + 2);
    argv.push_back(text(launch.arg0));
    for (const auto& a : launch.args) argv.push_back(text(a));
    argv.push_back(nullptr);
    envp.reserve(launch.env.size() + 1);
    for (const auto& e : launch.env) envp.push_back(text(e));
    envp.push_back(nullptr);
  }
};

// Resetting to -1 lets cleanup paths call this more than once on the same variable.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus decode_status(int status) {
  // A signal death is also given a shell-style code; SIGKILL (9) yields code 137 with signal 9.
  if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)};
  return ExitStatus{WEXITSTATUS(status), std::nullopt};
}

// Returns the raw status. A zero result only happens with WNOHANG and is mapped to EAGAIN, which
// run_capturing reads as still running; EINTR retries.
std::expected<int, std::error_code> waitpid_retrying(int pid, int flags) {
  int status = 0;
  for (;;) {
    int r = ::waitpid(pid, &status, flags);
    if (r == pid) return status;
    if (r == 0) return std::unexpected(os_error(EAGAIN));  // WNOHANG: still running
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string_view> environment_entries() {
  std::vector<std::string_view> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

std::error_code exec_replace(const ChildSpec& launch) {
  ExecArrays arrays(launch);
  std::fflush(nullptr);
  detail::restore_inherited_signals();
  ::execve(launch.program.c_str(), arrays.argv.data(), arrays.envp.data());
  std::error_code err = last_os_error();
  // Still here: the program keeps running, so its own settings come back.
  detail::reignore_changed_signals();
  return err;
}

// The moved-from object gets pid -1 and reaped true, so its destructor neither kills nor waits.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_stdout(std::exchange(other.m_stdout, -1)),
      m_stderr(std::exchange(other.m_stderr, -1)),
      m_reaped(std::exchange(other.m_reaped, true)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The current child is killed and reaped and its pipes closed before the other's are taken
    // over.
    reset();
    m_pid = std::exchange(other.m_pid, -1);
    m_stdout = std::exchange(other.m_stdout, -1);
    m_stderr = std::exchange(other.m_stderr, -1);
    m_reaped = std::exchange(other.m_reaped, true);
  }
  return *this;
}

Child::~Child() { reset(); }

// Pipes close first; an unreaped child is then killed and waited for so no zombie is left.
void Child::reset() {
  close_fd(m_stdout);
  close_fd(m_stderr);
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    (void)waitpid_retrying(m_pid, 0);
  }
  m_pid = -1;
  m_reaped = true;
}

// Closing the read ends first keeps a child blocked on a full pipe from stalling the wait; a
// second call fails with ECHILD.
std::expected<ExitStatus, std::error_code> Child::wait() {
  close_fd(m_stdout);
  close_fd(m_stderr);
  if (m_reaped) return std::unexpected(os_error(ECHILD));
  auto st = waitpid_retrying(m_pid, 0);
  if (!st) return std::unexpected(st.error());
  m_reaped = true;
  return decode_status(*st);
}

std::expected<Child, std::error_code> spawn(const ChildSpec& launch) {
  ExecArrays arrays(launch);
  int null_fd = -1;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int report[2] = {-1, -1};  // the child writes errno here when exec fails
  auto cleanup = [&] {
    for (int* fd : {&null_fd, &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report[0], &report[1]})
      close_fd(*fd);
  };
  auto fail = [&](std::error_code e) {
    cleanup();
    return std::unexpected(std::move(e));
  };
  // One null-device descriptor serves all three streams and is opened only when at least one needs
  // it.
  if (launch.stdin_mode == StdioMode::Null || launch.stdout_mode == StdioMode::Null ||
      launch.stderr_mode == StdioMode::Null) {
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return fail(last_os_error());
  }
  // O_CLOEXEC on the pipes closes the originals at exec, while the dup2 copies on 0 to 2 stay
  // open.
  if (launch.stdout_mode == StdioMode::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(last_os_error());
  if (launch.stderr_mode == StdioMode::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(last_os_error());
  // The report pipe is needed on every spawn to learn whether exec succeeded.
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(last_os_error());

  // Taken before fork so the child can tell whether its parent already ended.
  const pid_t parent = ::getpid();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return fail(last_os_error());
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    if (launch.die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent ended between fork and prctl, the death signal was never armed; a changed
      // parent pid shows that, and the child exits.
      if (::getppid() != parent) ::_exit(127);
    }
    detail::restore_inherited_signals();
    // The program starts with no blocked signals, whatever mask the forking thread had.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    auto connect = [&](StdioMode mode, int pipe_end, int target) {
      // Inherit maps to -1 and leaves the stream alone; stdin passes -1 as its pipe end, so for it
      // only Null changes anything.
      int src = mode == StdioMode::Null ? null_fd : mode == StdioMode::Pipe ? pipe_end : -1;
      if (src >= 0 && ::dup2(src, target) < 0) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
      }
    };
    connect(launch.stdin_mode, -1, 0);
    connect(launch.stdout_mode, out_pipe[1], 1);
    connect(launch.stderr_mode, err_pipe[1], 2);
    ::execve(launch.program.c_str(), arrays.argv.data(), arrays.envp.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }

  // Without closing the write end here, the read below would never see end of file after a
  // successful exec.
  close_fd(report[1]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(null_fd);
  Child child;
  child.m_pid = pid;
  child.m_reaped = false;
  // The read ends move into the Child so cleanup no longer closes them.
  child.m_stdout = std::exchange(out_pipe[0], -1);
  child.m_stderr = std::exchange(err_pipe[0], -1);

  int child_errno = 0;
  ssize_t n;
  // Blocks until the child's copy of the pipe closes at exec or its errno arrives.
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  // A full errno means exec or dup2 failed: the child, which exits with 127, is reaped and that
  // errno returned; a short read or end of file counts as success.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    (void)child.wait();
    return std::unexpected(os_error(child_errno));
  }
  return child;
}

// Reaches into a Child for the capture loop.
struct CaptureAccess {
  // References, so close_fd inside the capture loop marks the Child's own fields closed and its
  // destructor does not close them again.
  static int& out(Child& c) { return c.m_stdout; }
  static int& err(Child& c) { return c.m_stderr; }
  static void mark_reaped(Child& c) { c.m_reaped = true; }
};

std::expected<CapturedOutput, std::error_code> run_capturing(ChildSpec launch,
                                                             std::optional<std::chrono::milliseconds> timeout) {
  // Both streams are piped whatever the caller asked; the spec is taken by value for this.
  launch.stdout_mode = StdioMode::Pipe;
  launch.stderr_mode = StdioMode::Pipe;
  auto started = spawn(launch);
  if (!started) return std::unexpected(started.error());
  Child child = std::move(*started);
  int& out_fd = CaptureAccess::out(child);
  int& err_fd = CaptureAccess::err(child);
  // Non-blocking reads let drain empty a pipe until EAGAIN without waiting on it.
  for (int fd : {out_fd, err_fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  // The end of the child is watched through a process descriptor when the
  // kernel has them, else by asking every few milliseconds.
  int pidfd = open_pidfd(child.pid());
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  CapturedOutput result;
  char buf[16384];

  auto drain = [&](int& fd, std::string& into) {
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) close_fd(fd);
      return;
    }
  };

  std::optional<ExitStatus> status;
  while (!status) {
    auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) break;
    // One millisecond is added so truncation does not wake poll just short of the deadline: 2.4 ms
    // left gives 2, then 3.
    long long left = deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1
                              : std::numeric_limits<long long>::max();
    pollfd fds[3];
    int nfds = 0;
    if (out_fd >= 0) fds[nfds++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[nfds++] = {err_fd, POLLIN, 0};
    if (pidfd >= 0) fds[nfds++] = {pidfd, POLLIN, 0};
    // With a process descriptor, poll sleeps up to a minute and wakes on output or the child's
    // end; without one it wakes every 10 ms so waitpid is asked.
    int wait_ms = pidfd >= 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : static_cast<int>(std::min<long long>(left, 10));
    int r = ::poll(fds, static_cast<nfds_t>(nfds), wait_ms);
    // EINTR falls through to draining and the status check.
    if (r < 0 && errno != EINTR) {
      std::error_code e = last_os_error();
      close_fd(pidfd);
      return std::unexpected(std::move(e));
    }
    if (out_fd >= 0) drain(out_fd, result.out);
    if (err_fd >= 0) drain(err_fd, result.err);
    // Non-blocking: an EAGAIN error means still running, any other error ends the capture.
    auto st = waitpid_retrying(child.pid(), WNOHANG);
    if (st) {
      CaptureAccess::mark_reaped(child);
      status = decode_status(*st);
    } else if (st.error().value() != EAGAIN) {
      close_fd(pidfd);
      return std::unexpected(st.error());
    }
  }
  close_fd(pidfd);
  if (!status) return result;  // timed out: dropping the child kills and reaps it
  // Whatever the child wrote just before it ended is still in the pipes. A
  // descendant that keeps them open must not hold us up, so read only what
  // is there.
  if (out_fd >= 0) drain(out_fd, result.out);
  if (err_fd >= 0) drain(err_fd, result.err);
  result.status = status;
  return result;
}

void ignore_interrupts() {
  detail::ignore_signal(SIGINT);
  detail::ignore_signal(SIGQUIT);
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts; access checks with the real user and
  // group.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace morvel::platform

namespace morvel::platform {

// Forks a middle process that forks the program and exits at once, so the program is reparented
// and never this process's child; setsid gives it its own session.
std::error_code spawn_detached(const ChildSpec& launch) {
  ExecArrays arrays(launch);
  int null_fd = -1;
  int report[2] = {-1, -1};  // the program's process writes errno here when exec fails
  // Any stream not inherited, Pipe included, is sent to the null device.
  if (launch.stdin_mode != StdioMode::Inherit || launch.stdout_mode != StdioMode::Inherit ||
      launch.stderr_mode != StdioMode::Inherit) {
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return last_os_error();
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    std::error_code e = last_os_error();
    close_fd(null_fd);
    return e;
  }
  std::fflush(nullptr);
  pid_t middle = ::fork();
  if (middle == 0) {
    // Middle process: only async-signal-safe calls from here on.
    pid_t pid = ::fork();
    // The middle process exits 0 once it has forked and 1 if that fork failed; the parent reads
    // any nonzero code as EAGAIN.
    if (pid != 0) ::_exit(pid < 0 ? 1 : 0);
    ::setsid();
    detail::restore_inherited_signals();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A detached program has no pipes of ours: every stream not inherited goes to the null device.
    auto connect = [&](StdioMode mode, int target) {
      if (mode != StdioMode::Inherit && ::dup2(null_fd, target) < 0) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
      }
    };
    connect(launch.stdin_mode, 0);
    connect(launch.stdout_mode, 1);
    connect(launch.stderr_mode, 2);
    ::execve(launch.program.c_str(), arrays.argv.data(), arrays.envp.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  std::error_code result;
  // A failed first fork leaves nothing to wait for; the descriptors are still closed below.
  if (middle < 0) result = last_os_error();
  // With this end closed and the middle's copy gone at its exit, the read sees end of file once
  // the program's copy closes at exec.
  close_fd(report[1]);
  close_fd(null_fd);
  if (middle > 0) {
    // Only the middle process is waited for, and it ends right after its own fork.
    auto st = waitpid_retrying(middle, 0);
    if (!st) result = st.error();
    else if (decode_status(*st).code != 0) result = os_error(EAGAIN);  // the middle process could not fork
    else {
      // The pipe closes on a successful exec; a failed one leaves its errno.
      int child_errno = 0;
      ssize_t n;
      do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
      } while (n < 0 && errno == EINTR);
      // A full errno from the program's process is the failure; end of file means exec succeeded.
      if (n == static_cast<ssize_t>(sizeof child_errno)) result = os_error(child_errno);
    }
  }
  close_fd(report[0]);
  return result;
}

}  // namespace morvel::platform
