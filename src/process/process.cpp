#include "process/process.hpp"

#include <cstdlib>

namespace morvel {

std::string VarError::message() const {
  if (kind == Kind::NotPresent) return "environment variable not found";
  return "environment variable was not valid unicode: \"" + raw + "\"";
}
std::string VarError::debug() const { return kind == Kind::NotPresent ? "NotPresent" : "NotUnicode(\"" + raw + "\")"; }

std::expected<std::uint64_t, std::string> parse_count(std::string_view, std::uint64_t) {
  return std::unexpected(std::string("not built yet"));
}

Process Process::os(bool stderr_is_a_tty, bool stdout_is_a_tty) { return os(stderr_is_a_tty, stdout_is_a_tty, {}); }
Process Process::os(bool stderr_is_a_tty, bool stdout_is_a_tty, std::vector<std::string> args) {
  Process p;
  p.m_stderr_is_a_tty = stderr_is_a_tty;
  p.m_stdout_is_a_tty = stdout_is_a_tty;
  p.m_args = std::move(args);
  return p;
}
Process Process::for_test(std::map<std::string, std::string> env, std::vector<std::string> args) {
  Process p;
  p.m_test_env = std::move(env);
  p.m_args = std::move(args);
  return p;
}

std::expected<std::string, VarError> Process::var(std::string_view name) const {
  if (m_test_env) {
    auto it = m_test_env->find(std::string(name));
    if (it == m_test_env->end()) return std::unexpected(VarError::not_present());
    return it->second;
  }
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::unexpected(VarError::not_present());
  return std::string(v);
}
std::expected<std::string, VarError> Process::non_empty_var(std::string_view name) const {
  auto v = var(name);
  if (v && v->empty()) return std::unexpected(VarError::not_present());
  return v;
}
std::optional<std::string> Process::var_os(std::string_view name) const {
  auto v = non_empty_var(name);
  if (!v) return std::nullopt;
  return *v;
}
std::optional<std::filesystem::path> Process::home_dir() const {
  if (auto h = var_os("HOME")) return std::filesystem::path(*h);
  return std::nullopt;
}
std::vector<std::string> Process::args_os() const { return m_args; }
std::vector<std::string> Process::args() const { return m_args; }
std::optional<std::string> Process::name() const { return std::nullopt; }
Result<IoThreadCount> Process::io_thread_count() const { return IoThreadCount{}; }
std::expected<std::optional<std::size_t>, VarError> Process::unpack_ram() const { return std::nullopt; }
std::optional<std::size_t> Process::concurrent_downloads() const { return std::nullopt; }

ColorableTerminal Process::stdout_terminal() const { return ColorableTerminal(*this, StreamKind::Stdout, m_stdout_is_a_tty); }
ColorableTerminal Process::stderr_terminal() const { return ColorableTerminal(*this, StreamKind::Stderr, m_stderr_is_a_tty); }
ProgressDrawTarget Process::progress_draw_target() const { return {}; }

std::string Process::debug() const {
  return fmt::format("OsProcess(OsProcess {{ stderr_is_a_tty: {}, stdout_is_a_tty: {} }})", m_stderr_is_a_tty,
                     m_stdout_is_a_tty);
}

}  // namespace morvel
