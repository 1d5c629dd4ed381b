/*
 * Turns a Command's program, arguments, environment changes and stream modes into a platform
 * ChildSpec, then starts it in one of several ways. Every launcher (exec, status, spawn_detached,
 * output and output_with_timeout) calls to_spec first, so a program that cannot be found fails
 * before anything starts. to_spec finds the file through resolve_program and builds the
 * environment from the live process entries through child_environment. Platform errors are wrapped
 * as an IoError inside Error.
 */
#include "command/command.hpp"

#include <cerrno>

#include "platform/path_list.hpp"
#include "process/process.hpp"
#include "utils/utils.hpp"

namespace morvel::command {
namespace {

// Escapes only double quotes and backslashes, so a"b becomes "a\"b"; newlines and other characters
// pass through unchanged.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Returns the first dir/name that is an executable file, trying dirs in order; nullopt when none
// matches or dirs is empty.
std::optional<std::filesystem::path> search_dirs(const std::filesystem::path& name,
                                                 const std::vector<std::filesystem::path>& dirs) {
  for (const auto& dir : dirs) {
    // An empty entry stands for the current directory, as shells read it.
    auto candidate = (dir.empty() ? std::filesystem::path(".") : dir) / name;
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Command::get_env(std::string_view name) const {
  auto it = m_env.find(name);
  if (it == m_env.end()) return std::nullopt;
  return it->second;
}

std::string Command::debug() const {
  std::string out;
  for (const auto& [k, v] : m_env) {
    // Removals hold nullopt and are left out, so only variables the command sets appear in front.
    if (v) out += k + "=" + debug_quoted(*v) + " ";
  }
  out += debug_quoted(m_program.native());
  for (const auto& a : m_args) out += " " + debug_quoted(a);
  return out;
}

std::vector<std::string> Command::child_environment(const std::vector<std::string_view>& base) const {
  std::vector<std::string> env;
  env.reserve(base.size() + m_env.size());
  for (std::string_view kv : base) {
    // The key is the text before the first '=', or the whole entry when it has none. Any name in
    // m_env, whether set or removed, drops the inherited entry. For example, base "PATH=/bin" with
    // PATH set to "/opt" yields "PATH=/opt" after the untouched entries.
    if (!m_env.contains(kv.substr(0, kv.find('=')))) env.emplace_back(kv);
  }
  for (const auto& [k, v] : m_env) {
    if (v) env.push_back(k + "=" + *v);
  }
  return env;
}

Result<std::filesystem::path> Command::resolve_program(const Process& process) const {
  // A name containing a slash, relative or absolute, is returned as given without any existence
  // check.
  if (m_program.native().find('/') != std::string::npos) return m_program;
  if (m_program.empty()) return std::unexpected(Error::from(IoError::from_errno(ENOENT)));

  std::optional<std::string> parent_path;
  if (auto v = process.var("PATH")) parent_path = *v;
  std::optional<std::string> child_path = parent_path;
  // A removal of PATH on the command leaves child_path empty, which skips the first search even
  // when the parent has a PATH.
  if (auto it = m_env.find("PATH"); it != m_env.end()) child_path = it->second;

  if (child_path) {
    if (auto found = search_dirs(m_program, platform::split_path_list(*child_path))) return *found;
  }
  // When current_exe fails, this step is skipped rather than failing the lookup.
  if (auto exe = utils::current_exe()) {
    if (auto found = search_dirs(m_program, {exe->parent_path()})) return *found;
  }
  if (parent_path) {
    if (auto found = search_dirs(m_program, platform::split_path_list(*parent_path))) return *found;
  }
  return std::unexpected(Error::from(IoError::from_errno(ENOENT)));
}

Result<platform::ChildSpec> Command::to_spec(const Process& process) const {
  platform::ChildSpec launch;
  TRY_ASSIGN(launch.program, resolve_program(process));
  // The child sees the name as written on the command, not the resolved path.
  launch.arg0 = m_program.native();
  launch.args = m_args;
  // The inherited entries are read when to_spec runs, not when the command was built.
  launch.env = child_environment(platform::environment_entries());
  launch.stdin_mode = m_stdin;
  launch.stdout_mode = m_stdout;
  launch.stderr_mode = m_stderr;
  return launch;
}

Error exec(const Command& cmd, const Process& process) {
  auto launch = cmd.to_spec(process);
  if (!launch) return launch.error();
  // Reached only if exec_replace returns, which means the replacement did not happen.
  return Error::from(IoError::from(platform::exec_replace(*launch)));
}

Result<ExitStatus> status(const Command& cmd, const Process& process) {
  TRY_ASSIGN(auto launch, cmd.to_spec(process));
  // Interrupts are ignored before spawning and are not restored here, even when spawn fails.
  platform::ignore_interrupts();
  auto child = platform::spawn(launch);
  if (!child) return std::unexpected(Error::from(IoError::from(child.error())));
  auto st = child->wait();
  if (!st) return std::unexpected(Error::from(IoError::from(st.error())));
  return *st;
}

Result<void> spawn_detached(const Command& cmd, const Process& process) {
  TRY_ASSIGN(auto launch, cmd.to_spec(process));
  if (auto e = platform::spawn_detached(launch)) return std::unexpected(Error::from(IoError::from(e)));
  return {};
}

namespace {
// Shared by output and output_with_timeout; a nullopt timeout means waiting without limit.
Result<platform::CapturedOutput> capture(const Command& cmd, const Process& process,
                                         std::optional<std::chrono::milliseconds> timeout) {
  TRY_ASSIGN(auto launch, cmd.to_spec(process));
  auto out = platform::run_capturing(std::move(launch), timeout);
  if (!out) return std::unexpected(Error::from(IoError::from(out.error())));
  return std::move(*out);
}
}  // namespace

Result<platform::CapturedOutput> output_with_timeout(const Command& cmd, const Process& process,
                                                     std::chrono::milliseconds timeout) {
  return capture(cmd, process, timeout);
}

Result<platform::CapturedOutput> output(const Command& cmd, const Process& process) {
  return capture(cmd, process, std::nullopt);
}

}  // namespace morvel::command
