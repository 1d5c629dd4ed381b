/*
 * Starts a program as a child through posix_spawn with its three standard streams on pipes, then
 * collects its output and exit status. exec_strings builds the argument and environment strings
 * and RunningProgram's constructor spawns from them. The wait_until_* methods poll with waitid and
 * WNOWAIT, so the child stays unreaped for wait(). wait() drains both output pipes, kills the
 * process group once the deadline passes when the child has one, and reaps the child; the
 * destructor kills and reaps any child that wait() was never called for.
 */
#include "support/run_exe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace morvel::test {

std::filesystem::path morvel_exe() { return MORVEL_EXE_PATH; }

namespace {

// The pointers point into each string's own buffer, so they stay valid only while `strings` lives
// and is not resized; the trailing null ends the array as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Writes the child's input. A child that ends before it reads closes the pipe,
// and the write would raise SIGPIPE in the test: the signal is blocked for
// the write and a pending one taken, so the write only fails.
void write_input(int fd, const std::string& data) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  (void)!::write(fd, data.data(), data.size());
  const timespec no_wait{};
  // When SIGPIPE was already blocked on entry, a pending one is left in place for whatever blocked
  // it; only a signal this write raised is drained.
  if (!sigismember(&before, SIGPIPE))
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
    }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

std::vector<char*> ExecStrings::argv_ptrs() { return pointers(argv); }
std::vector<char*> ExecStrings::env_ptrs() { return pointers(env); }

ExecStrings exec_strings(const std::filesystem::path& program, const RunOptions& opts) {
  std::map<std::string, std::string> env;
  // Variables go into a map, so an override replaces an inherited value rather than duplicating
  // it.
  if (!opts.clean_env) {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  } else {
    // A minimal environment: enough to find programs, nothing of the user's.
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  }
  // Overrides come after the base, so std::nullopt can remove even the PATH of a clean
  // environment; for example {"HOME", std::nullopt} drops HOME.
  for (const auto& [k, v] : opts.env) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  ExecStrings out;
  // The map's order puts the environment strings in sorted order by name.
  for (const auto& [k, v] : env) out.env.push_back(k + "=" + v);
  out.argv.push_back(opts.arg0 ? *opts.arg0 : program.string());
  out.argv.insert(out.argv.end(), opts.args.begin(), opts.args.end());
  return out;
}

RunningProgram::RunningProgram(const std::filesystem::path& program, const RunOptions& opts) {
  ExecStrings strings = exec_strings(program, opts);
  std::vector<char*> argv = strings.argv_ptrs();
  std::vector<char*> envp = strings.env_ptrs();

  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(in_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Only a time limit gives the child a group of its own; without one, kills reach the child's pid
  // alone.
  m_own_group = opts.time_limit.has_value();
  if (m_own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  // The deadline counts from just before the spawn and also bounds the wait_until_* polls, with
  // HANG_LIMIT as the fallback.
  m_deadline = std::chrono::steady_clock::now() + opts.time_limit.value_or(HANG_LIMIT);
  int rc = ::posix_spawn(&m_pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  // The child's write ends were closed above, so these read ends report end of stream once the
  // child and anything that inherited its output have closed them.
  m_out = out_pipe[0];
  m_err = err_pipe[0];
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(m_out);
    ::close(m_err);
    m_waited = true;
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  // Input goes in one write, and closing the pipe afterwards gives the child end of input after
  // the data.
  if (opts.stdin_data) write_input(in_pipe[1], *opts.stdin_data);
  ::close(in_pipe[1]);
}

RunningProgram::~RunningProgram() {
  if (m_waited) return;
  ::kill(m_own_group ? -m_pid : m_pid, SIGKILL);
  (void)wait();
}

bool RunningProgram::wait_until_blocked_on(const std::vector<std::filesystem::path>& paths) const {
  // A waiter's line: "N: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
  std::vector<std::string> keys;
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    // Spaces on both sides keep pid 12 from matching 123; for pid 4321 on device 0:2e, inode 77,
    // the key is " 4321 00:2e:77 ".
    char key[96];
    std::snprintf(key, sizeof key, " %d %02x:%02x:%lu ", static_cast<int>(m_pid), major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    keys.emplace_back(key);
  }
  while (!keys.empty() && std::chrono::steady_clock::now() < m_deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      // Lines marked "->" are blocked requests, not held locks.
      if (line.find("->") == std::string::npos) continue;
      // The added space lets a key that ends the line still match.
      line += ' ';
      for (const auto& key : keys)
        if (line.find(key) != std::string::npos) return true;
    }
    siginfo_t info{};
    // A child that has ended can no longer block; WNOWAIT leaves it unreaped for wait().
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool RunningProgram::wait_until_stopped() const {
  while (std::chrono::steady_clock::now() < m_deadline) {
    siginfo_t info{};
    // WNOWAIT keeps the stop report for a later check.
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid)
      return info.si_code == CLD_STOPPED;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool RunningProgram::wait_until_ended() const {
  while (std::chrono::steady_clock::now() < m_deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

RunResult RunningProgram::wait() {
  RunResult r;
  pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  // Reading goes on until both pipes reach end of stream, which a descendant holding them open can
  // delay.
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    // The group is killed once; after that poll waits with no timeout for the pipes to close.
    if (m_own_group && left.count() <= 0 && !r.timed_out) {
      r.timed_out = true;
      ::kill(-m_pid, SIGKILL);
    }
    // Milliseconds round down, so 0.4 ms left would become a zero timeout; the floor of 1 avoids a
    // busy loop.
    int timeout = m_own_group && !r.timed_out ? static_cast<int>(std::max<long long>(left.count(), 1)) : -1;
    int n_ready = ::poll(fds, 2, timeout);
    if (n_ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up with no data left reads 0 bytes, which closes that pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  if (m_own_group) {
    // Nothing the child started outlives the run: once the child has ended
    // (not yet reaped, so its group cannot be another's), its group goes.
    siginfo_t info{};
    // Waits for the end without reaping, so the pid, and with it the group id, cannot be reused
    // before the kill.
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ::kill(-m_pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_waited = true;
  // A child killed by SIGKILL (9) reports 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

RunResult run_program(const std::filesystem::path& program, const RunOptions& opts) {
  // The temporary is destroyed after wait() has set m_waited, so its destructor neither kills nor
  // reaps again.
  return RunningProgram(program, opts).wait();
}

// opts is taken by value, so setting arg0 leaves the caller's options unchanged.
RunResult run_morvel(const std::string& role, RunOptions opts) {
  opts.arg0 = role;
  return run_program(morvel_exe(), opts);
}

}  // namespace morvel::test
