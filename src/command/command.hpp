#pragma once
// A command: the description of a child process to start (program, arguments,
// changes to the inherited environment, standard streams), and the ways to
// start it.
//
// A program given as a bare name is looked for where the child will look for
// programs: first in the child's own `PATH` (as changed on the command), then
// in the folder of the running executable, last in this process's `PATH`.
// A tool that starts another tool thereby reaches the proxies the child's
// `PATH` puts first, not whatever this process happened to inherit.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "platform/child_process.hpp"

namespace morvel {
class Process;
}

namespace morvel::command {

using platform::ExitStatus;
using platform::StdioMode;

// A command's changes to the environment its child inherits, by name;
// nullopt marks a removal. Looked up by views as well as strings.
using EnvChanges = std::map<std::string, std::optional<std::string>, std::less<>>;

class Command {
 public:
  explicit Command(std::filesystem::path program) : m_program(std::move(program)) {}

  Command& arg(std::string a) {
    m_args.push_back(std::move(a));
    return *this;
  }
  Command& args(const std::vector<std::string>& as) {
    m_args.insert(m_args.end(), as.begin(), as.end());
    return *this;
  }
  // Sets a variable for the child; a later call for the same name wins.
  Command& env(std::string name, std::string value) {
    m_env[std::move(name)] = std::move(value);
    return *this;
  }
  // Removes a variable from what the child inherits.
  Command& env_remove(std::string name) {
    m_env[std::move(name)] = std::nullopt;
    return *this;
  }
  Command& stdin_mode(StdioMode m) {
    m_stdin = m;
    return *this;
  }
  Command& stdout_mode(StdioMode m) {
    m_stdout = m;
    return *this;
  }
  Command& stderr_mode(StdioMode m) {
    m_stderr = m;
    return *this;
  }

  const std::filesystem::path& program() const { return m_program; }
  void set_program(std::filesystem::path p) { m_program = std::move(p); }
  const std::vector<std::string>& get_args() const { return m_args; }
  const EnvChanges& get_envs() const { return m_env; }
  // The value set on the command, if any (removals and inherited values are not reported).
  std::optional<std::string> get_env(std::string_view name) const;

  // `"program" "arg1" "arg2"`, with the environment changes in front.
  std::string debug() const;

  // The environment the child starts with: `base` ("NAME=value" entries)
  // with this command's changes.
  std::vector<std::string> child_environment(const std::vector<std::string_view>& base) const;

  // The file that will be executed (see the search order above). The
  // parent's `PATH` is read from `process`.
  Result<std::filesystem::path> resolve_program(const Process& process) const;

  // The complete description for the platform layer, with the live environment.
  Result<platform::ChildSpec> to_spec(const Process& process) const;

 private:
  std::filesystem::path m_program;
  std::vector<std::string> m_args;
  EnvChanges m_env;
  StdioMode m_stdin = StdioMode::Inherit;
  StdioMode m_stdout = StdioMode::Inherit;
  StdioMode m_stderr = StdioMode::Inherit;
};

// Replaces the running process with the command; returns only the error that
// kept the program from starting.
Error exec(const Command& cmd, const Process& process);

// Starts the command as a child, ignoring interrupts while it runs (they go
// to the child), and waits for its end. The child dies with this process.
Result<ExitStatus> status(const Command& cmd, const Process& process);

// Starts the command and leaves it running on its own (see
// platform::spawn_detached); fails when it cannot be started.
Result<void> spawn_detached(const Command& cmd, const Process& process);

// Runs the command with its output captured; see platform::run_capturing.
Result<platform::CapturedOutput> output_with_timeout(const Command& cmd, const Process& process,
                                                     std::chrono::milliseconds timeout);
// The same without a time limit: waits until the command ends.
Result<platform::CapturedOutput> output(const Command& cmd, const Process& process);

}  // namespace morvel::command
