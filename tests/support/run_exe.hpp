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

// The executable under test.
std::filesystem::path morvel_exe();

RunResult run_program(const std::filesystem::path& program, const RunOptions& opts);
// Runs morvel with argument 0 set to `role` (for example "morvel", "zezid").
RunResult run_morvel(const std::string& role, RunOptions opts);

}  // namespace morvel::test
