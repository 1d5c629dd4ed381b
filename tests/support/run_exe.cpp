#include "support/run_exe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace morvel::test {

std::filesystem::path morvel_exe() { return MORVEL_EXE_PATH; }

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<char*> ExecStrings::argv_ptrs() { return pointers(argv); }
std::vector<char*> ExecStrings::env_ptrs() { return pointers(env); }

ExecStrings exec_strings(const std::filesystem::path& program, const RunOptions& opts) {
  std::map<std::string, std::string> env;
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
  for (const auto& [k, v] : opts.env) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  ExecStrings out;
  for (const auto& [k, v] : env) out.env.push_back(k + "=" + v);
  out.argv.push_back(opts.arg0 ? *opts.arg0 : program.string());
  out.argv.insert(out.argv.end(), opts.args.begin(), opts.args.end());
  return out;
}

RunResult run_program(const std::filesystem::path& program, const RunOptions& opts) {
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
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  if (opts.stdin_data) {
    (void)!::write(in_pipe[1], opts.stdin_data->data(), opts.stdin_data->size());
  }
  ::close(in_pipe[1]);

  RunResult r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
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
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

RunResult run_morvel(const std::string& role, RunOptions opts) {
  opts.arg0 = role;
  return run_program(morvel_exe(), opts);
}

}  // namespace morvel::test
