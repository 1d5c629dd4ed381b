#pragma once
// Starting other programs: replacing the running process with one, or
// starting one as a child and waiting for it.
//
// Every function here takes a fully prepared description (resolved program
// path, whole environment), so nothing between fork and exec allocates and
// the search for a bare program name happens where the child's own `PATH` is
// known (see command/command.hpp).
//
// Signals: the program neutralises SIGPIPE from start-up, and a parent that waits
// for a child may ignore SIGINT and SIGQUIT (`ignore_interrupts`). Children
// and replaced processes get back the actions the program inherited for
// those it changed, so a tool behaves as if its caller had started it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <system_error>

namespace morvel::platform {

enum class StdioMode { Inherit, Null, Pipe };

struct ChildSpec {
  std::filesystem::path program;  // the file to execute; never searched for
  std::string arg0;               // argument 0 as the program sees it
  std::vector<std::string> args;  // the arguments after argument 0
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  StdioMode stdin_mode = StdioMode::Inherit;
  StdioMode stdout_mode = StdioMode::Inherit;
  StdioMode stderr_mode = StdioMode::Inherit;
  // The child is killed when the thread that started it ends (a parent that
  // dies abnormally takes its waited-for children with it).
  bool die_with_parent = true;
};

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;                // exit code; 128+N after signal N
  std::optional<int> signal;   // set when killed by a signal
  bool success() const { return !signal && code == 0; }
};

// The environment of the running process, "NAME=value" each.
std::vector<std::string> current_environment();
// The same without copying: views of the live entries, valid until the
// environment is next changed.
std::vector<std::string_view> environment_entries();

// Replaces the running process with the program: same process, its output,
// its exit code. Flushes the C standard streams first. Returns only when the
// program could not be started.
std::error_code exec_replace(const ChildSpec& launch);

// A started child. Owns its process and the parent's ends of its pipes; a
// child dropped while still running is killed and reaped.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const { return m_pid; }
  // Waits for the end of the child (interrupted waits are resumed).
  std::expected<ExitStatus, std::error_code> wait();

 private:
  friend std::expected<Child, std::error_code> spawn(const ChildSpec& launch);
  friend struct CaptureAccess;
  Child() = default;
  void reset();

  int m_pid = -1;
  int m_stdout = -1;  // read ends of piped streams, -1 when not piped
  int m_stderr = -1;
  bool m_reaped = false;
};

std::expected<Child, std::error_code> spawn(const ChildSpec& launch);

// Starts the program and leaves it running on its own: it is nobody's child
// to wait for (it is started through a middle process that ends at once),
// keeps running when this process ends, and is never killed by it. `launch`
// says how its standard streams are connected; `die_with_parent` is ignored.
// Fails when the program cannot be started.
std::error_code spawn_detached(const ChildSpec& launch);

// What a child printed while it ran.
struct CapturedOutput {
  std::optional<ExitStatus> status;  // absent when the time ran out (the child was killed)
  std::string out;
  std::string err;
};

// Starts the child with piped standard output and error and reads both while
// it runs, so a child that writes more than a pipe holds never blocks on a
// full pipe. When the child has not ended after `timeout` it is killed;
// without a timeout it is waited for until it ends.
std::expected<CapturedOutput, std::error_code> run_capturing(ChildSpec launch,
                                                             std::optional<std::chrono::milliseconds> timeout);

// From now on the running process ignores SIGINT and SIGQUIT, so a Ctrl-C at
// the terminal reaches only the child it waits for. Children started later
// get the inherited actions back. Never undone.
void ignore_interrupts();

// Whether `path` names a regular file the current user may execute.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace morvel::platform
