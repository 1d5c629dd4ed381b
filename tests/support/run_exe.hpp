#pragma once
// Runs the built morvel executable (or any program) as a child process with a
// controlled environment, and captures what it printed and its exit status.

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
