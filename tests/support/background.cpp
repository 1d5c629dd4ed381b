/*
 * Starts a program with posix_spawn, its standard input and output on /dev/null and its standard
 * error on a pipe that the test reads; Background keeps the child's pid and the pipe's read end.
 * stop and the destructor both kill and reap the child, and stop clears the pid so the destructor
 * does not act a second time.
 */
#include "support/background.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace morvel::test {

namespace {

int wait_for(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A normal exit gives its code; a death by signal N gives -N.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

Background::Background(const std::filesystem::path& program, const RunOptions& opts) {
  ExecStrings strings = exec_strings(program, opts);
  std::vector<char*> argv = strings.argv_ptrs();
  std::vector<char*> envp = strings.env_ptrs();

  int err_pipe[2];
  // Both ends are close-on-exec; the child gets only the dup2 copy, and the parent closes its
  // write end after spawning so reads end at EOF once the child's standard error closes.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, null_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, null_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(err_pipe[1]);
  ::close(null_fd);
  if (rc != 0) {
    ::close(err_pipe[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  m_pid = pid;
  m_err_fd = err_pipe[0];
}

Background::~Background() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    wait_for(m_pid);
  }
  if (m_err_fd >= 0) ::close(m_err_fd);
}

bool Background::read_err_until(std::string_view text) {
  char buf[4096];
  while (m_err.find(text) == std::string::npos) {
    ssize_t n = ::read(m_err_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    m_err.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

int Background::stop(int sig) {
  ::kill(m_pid, sig);
  // Text holding NUL bytes is not expected to appear, so this reads until the stream ends.
  read_err_until(std::string_view("\0never\0", 7));  // to the end of the stream
  int code = wait_for(m_pid);
  // With the pid cleared, the destructor does not signal or wait again.
  m_pid = -1;
  return code;
}

void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void reap_orphans() {
  for (;;) {
    // waitpid fails with an error other than EINTR, such as ECHILD, once no child is left, which
    // ends the loop.
    if (::waitpid(-1, nullptr, 0) < 0 && errno != EINTR) return;
  }
}

}  // namespace morvel::test
