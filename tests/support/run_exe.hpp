#pragma once
// Runs the built morvel executable (or any program) as a child process with a
// controlled environment, and captures what it printed and its exit status.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvel::test {

struct RunResult {
  int exit_code = -1;      // 128+N when killed by signal N
  std::string out;         // standard output
  std::string err;         // standard error
  bool timed_out = false;  // killed on reaching RunOptions::time_limit
};

struct RunOptions {
  // Argument 0 as the child sees it; defaults to the program path.
  std::optional<std::string> arg0;
  std::vector<std::string> args;
  // Variables to set; std::nullopt removes one from the inherited environment.
  std::map<std::string, std::optional<std::string>> env;
  // Start from an empty environment (plus `env`) instead of this process's.
  bool clean_env = true;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> stdin_data;
  // When set, the child runs in a process group of its own, and the group is
  // killed once the child has run this long (`RunResult::timed_out`): a hang
  // fails the test instead of hanging the test run. Meant to be generous.
  std::optional<std::chrono::seconds> time_limit;
};

// What a run of a command hangs on for at most (a generous bound for tests
// that check a run does not hang).
inline constexpr std::chrono::seconds HANG_LIMIT{120};

// A child started in the background; `wait` collects what it printed. One
// not waited for is killed (with its process group) and reaped.
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& program, const RunOptions& opts);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  pid_t pid() const { return m_pid; }
  // Whether the child is waiting for a whole-file lock on one of `paths`
  // (seen in /proc/locks). Polls until it is, the child ends, or the time
  // limit (or HANG_LIMIT) has passed.
  bool wait_until_blocked_on(const std::vector<std::filesystem::path>& paths) const;
  // Whether the child has stopped (SIGSTOP, raised by itself at a test
  // point): waits until it has, it ends, or the time limit has passed. The
  // stop stays to be seen; SIGCONT lets the child go on.
  bool wait_until_stopped() const;
  // Whether the child has ended: waits until it has or the time limit has
  // passed. Programs it started may still hold its output open.
  bool wait_until_ended() const;
  RunResult wait();

 private:
  pid_t m_pid = -1;
  int m_out = -1, m_err = -1;
  bool m_own_group = false;
  std::chrono::steady_clock::time_point m_deadline;
  bool m_waited = false;
};

// What a run of `program` with `opts` is given: its arguments (argument 0
// first) and its whole environment, "NAME=value" each; and the pointer
// arrays of both for the spawn call (valid while the strings live).
struct ExecStrings {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::vector<char*> argv_ptrs();
  std::vector<char*> env_ptrs();
};
ExecStrings exec_strings(const std::filesystem::path& program, const RunOptions& opts);

// The executable under test.
std::filesystem::path morvel_exe();

RunResult run_program(const std::filesystem::path& program, const RunOptions& opts);
// Runs morvel with argument 0 set to `role` (for example "morvel", "zezid").
RunResult run_morvel(const std::string& role, RunOptions opts);

}  // namespace morvel::test
