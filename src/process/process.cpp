/*
 * Implements the process context, with environment lookups answered either from a test map or from
 * getenv and every value checked as UTF-8 before it is returned. The empty-as-absent, raw-text,
 * home-directory, tuning and program-name lookups are all built on var, so they see the same
 * source and the same validation. The terminal answer for each stream is cached in an atomic,
 * either given at creation or fetched on first use. Standard input is read from the C stream under
 * its lock, or from test text shared between copies.
 */
#include "process/process.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <mutex>

#include "errors/constructors.hpp"
#include "errors/parse_int.hpp"
#include "errors/text.hpp"
#include "platform/process_info.hpp"
#include "platform/system_info.hpp"
#include "platform/terminal.hpp"

namespace morvel {

std::string VarError::message() const {
  if (kind == Kind::NotPresent) return "environment variable not found";
  return "environment variable was not valid unicode: " + text::debug_quote(raw);
}

std::string VarError::debug() const {
  return kind == Kind::NotPresent ? "NotPresent" : "NotUnicode(" + text::debug_quote(raw) + ")";
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The final component of a path, with '/' and '\' both separating; "."
// components and trailing separators do not count. None for "..", a bare
// root, or an empty path.
std::optional<std::string_view> final_component(std::string_view path) {
#ifdef _WIN32
  // Drops a drive prefix so "C:tool.exe" yields "tool.exe" and a bare "C:\" yields none.
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
#endif
  // Each pass strips trailing separators and takes the text after the last one. For
  // "/usr/bin/tool.exe/./", the first pass finds "." and cuts it off, and the second finds
  // "tool.exe".
  while (!path.empty()) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    std::string_view comp = path.substr(start);
    // Only a path made entirely of separators, such as "/", reaches here empty.
    if (comp.empty()) return std::nullopt;
    if (comp == ".") {
      path = path.substr(0, start);
      continue;
    }
    if (comp == "..") return std::nullopt;
    return comp;
  }
  // Reached for an empty path, or when only "." components remain, as in "./".
  return std::nullopt;
}

// The text before the last dot; the whole name when it has no dot or its
// only dot leads (".profile").
std::string_view stem(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A leading dot is part of the name, so ".profile" stays whole while "a.tar.gz" gives "a.tar".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::optional<std::string> program_name_from(std::string_view arg0) {
  auto comp = final_component(arg0);
  if (!comp) return std::nullopt;
  // For example, "/usr/bin/morvel.exe" gives "morvel".
  return std::string(stem(*comp));
}

bool Process::TtyAnswer::get(StreamKind stream) const {
  // Relaxed ordering suffices because threads that race here each ask the system and store the
  // same answer.
  signed char state = m_state.load(std::memory_order_relaxed);
  if (state == UNKNOWN) {
    state = platform::is_terminal(stream == StreamKind::Stdout ? platform::StdStream::Stdout
                                                               : platform::StdStream::Stderr)
                ? YES
                : NO;
    m_state.store(state, std::memory_order_relaxed);
  }
  return state == YES;
}

Process Process::os(std::vector<std::string> args) {
  Process p;
  // Default-constructed answers are UNKNOWN, which replaces the members' given false so the system
  // is asked lazily.
  p.m_stderr_is_a_tty = TtyAnswer();
  p.m_stdout_is_a_tty = TtyAnswer();
  p.m_args = std::move(args);
  return p;
}

Process Process::os(TtyState ttys) { return os(ttys, platform::own_arguments()); }

Process Process::os(TtyState ttys, std::vector<std::string> args) {
  Process p;
  p.set_tty(ttys);
  p.m_args = std::move(args);
  return p;
}

Process Process::for_test(std::map<std::string, std::string> env, std::vector<std::string> args) {
  // The terminal answers keep the members' default of false unless set_tty changes them.
  Process p;
  p.m_test_env = std::move(env);
  p.m_args = std::move(args);
  return p;
}

std::expected<std::string, VarError> Process::var(std::string_view name) const {
  std::string raw;
  if (m_test_env) {
    auto it = m_test_env->find(std::string(name));
    if (it == m_test_env->end()) return std::unexpected(VarError::not_present());
    raw = it->second;
  } else {
    // A name with '=' or NUL can never be set; asking the C library would
    // look up a different name.
    if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
      return std::unexpected(VarError::not_present());
    // The name is copied because getenv needs a NUL-terminated string.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::unexpected(VarError::not_present());
    raw = v;
  }
  // The bytes are kept in the error so var_os can still return them.
  if (!text::is_valid_utf8(raw)) return std::unexpected(VarError::not_unicode(std::move(raw)));
  return raw;
}

std::expected<std::string, VarError> Process::non_empty_var(std::string_view name) const {
  auto v = var(name);
  // An empty value counts as absent; a NotUnicode error passes through unchanged.
  if (v && v->empty()) return std::unexpected(VarError::not_present());
  return v;
}

std::optional<std::string> Process::var_os(std::string_view name) const {
  auto v = var(name);
  // An empty value gives none, but bytes that are not valid UTF-8 are still returned raw.
  if (v) return v->empty() ? std::nullopt : std::optional<std::string>(std::move(*v));
  if (v.error().kind == VarError::Kind::NotUnicode) return std::move(v.error().raw);
  return std::nullopt;
}

std::optional<std::filesystem::path> Process::home_dir() const {
#ifdef _WIN32
  if (auto h = var_os("USERPROFILE")) return std::filesystem::path(*h);
#else
  // var_os treats an empty HOME as unset, so the account's home is used.
  if (auto h = var_os("HOME")) return std::filesystem::path(*h);
#endif
  return account_home_dir();
}

std::optional<std::filesystem::path> Process::account_home_dir() const {
  // The test password file is honoured in a live process too when the variable is set.
  if (auto passwd = var_os(TEST_PASSWD_VAR)) return platform::user_profile_dir(*passwd);
  // A test process answers from its own variables only.
  if (m_test_env) return std::nullopt;
  return platform::user_profile_dir();
}

std::vector<std::string> Process::args_os() const { return m_args; }

std::vector<std::string> Process::args() const {
  std::vector<std::string> out;
  out.reserve(m_args.size());
  // Arguments that are not valid UTF-8 are converted lossily, never dropped.
  for (const auto& a : m_args) out.push_back(text::lossy_utf8(a));
  return out;
}

std::optional<std::string> Process::name() const {
  // A non-empty override wins even when it yields no name; the arguments are then not consulted.
  if (auto forced = non_empty_var("MORVEL_FORCE_ARG0")) return program_name_from(*forced);
  if (m_args.empty()) return std::nullopt;
  return program_name_from(text::lossy_utf8(m_args.front()));
}

Result<IoThreadCount> Process::io_thread_count() const {
  auto v = var("MORVEL_IO_THREADS");
  if (!v || v->empty()) {
    // Unset, empty or non-UTF-8 values fall back to the processor count capped at 8, so 16
    // processors give 8 threads.
    return IoThreadCount{IoThreadCount::Kind::Default, std::clamp<std::size_t>(processor_count(), 1, 8)};
  }
  auto n = parse_unsigned(*v, std::numeric_limits<std::size_t>::max());
  if (!n) return std::unexpected(errors::io_threads_error(n.error()));
  // Zero parses but is rejected with its own error.
  if (*n == 0) return std::unexpected(errors::io_threads_zero_error());
  return IoThreadCount{IoThreadCount::Kind::Explicit, static_cast<std::size_t>(*n)};
}

std::size_t Process::processor_count() const {
  // A system answer of 0 (unknown) or an override of 0 both become 1.
  return std::max<std::size_t>(1, m_processor_count ? *m_processor_count : platform::processor_count());
}

std::expected<std::optional<std::size_t>, VarError> Process::unpack_ram() const {
  auto v = var("MORVEL_UNPACK_RAM");
  if (!v) {
    // Only invalid UTF-8 is an error; absent, empty or unparseable text gives none, while 0 is
    // accepted.
    if (v.error().kind == VarError::Kind::NotUnicode) return std::unexpected(std::move(v.error()));
    return std::nullopt;
  }
  if (v->empty()) return std::nullopt;
  auto n = parse_unsigned(*v, std::numeric_limits<std::size_t>::max());
  if (!n) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

std::optional<std::size_t> Process::concurrent_downloads() const {
  auto v = var("MORVEL_CONCURRENT_DOWNLOADS");
  if (!v || v->empty()) return std::nullopt;
  auto n = parse_unsigned(*v, std::numeric_limits<std::size_t>::max());
  // Zero, unparseable text and invalid UTF-8 all give none.
  if (!n || *n == 0) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

// Copies share one input through the pointer, so the mutex serializes reads, and pos is the offset
// of the next unread byte.
struct Process::TestInput {
  std::mutex mutex;
  std::string text;
  std::size_t pos = 0;
};

Process& Process::set_stdin(std::string text) {
  // This starts fresh text at offset 0; copies made before this call keep the old input.
  m_test_stdin = std::make_shared<TestInput>();
  m_test_stdin->text = std::move(text);
  return *this;
}

std::expected<std::string, IoError> Process::read_stdin_line() const {
  std::string line;
  if (m_test_env) {
    // A test process without set_stdin always reads "", which reports that input has ended.
    if (m_test_stdin) {
      std::lock_guard lock(m_test_stdin->mutex);
      auto& in = *m_test_stdin;
      std::size_t end = in.text.find('\n', in.pos);
      // A line keeps its line feed. For "a\nb", the reads return "a\n" (pos 2), then "b" (pos 3),
      // then "".
      end = end == std::string::npos ? in.text.size() : end + 1;
      line = in.text.substr(in.pos, end - in.pos);
      in.pos = end;
    }
  } else {
    ::flockfile(stdin);
    int c;
    while ((c = ::getc_unlocked(stdin)) != EOF) {
      line += static_cast<char>(c);
      if (c == '\n') break;
    }
    bool failed = std::ferror(stdin);
    // errno is captured before clearerr and funlockfile can change it.
    int err = errno;
    // Clearing the end-of-file and error flags lets a later call try the stream again.
    std::clearerr(stdin);
    ::funlockfile(stdin);
    if (failed) return std::unexpected(IoError::from_errno(err));
  }
  // A line rejected here has already been consumed.
  if (!text::is_valid_utf8(line)) return std::unexpected(IoError::other("stream did not contain valid UTF-8"));
  return line;
}

ColorableTerminal Process::stdout_terminal() const {
  return ColorableTerminal(*this, StreamKind::Stdout, stdout_is_a_tty());
}

ColorableTerminal Process::stderr_terminal() const {
  return ColorableTerminal(*this, StreamKind::Stderr, stderr_is_a_tty());
}

ProgressDrawTarget Process::progress_draw_target() const {
  ColorableTerminal term = stdout_terminal();
  bool draw = stdout_is_a_tty();
  if (auto when = var("MORVEL_TERM_PROGRESS_WHEN")) {
    // "always" and "never" are matched ignoring ASCII case; any other value keeps the terminal
    // answer.
    if (text::eq_ignore_ascii_case(*when, "always")) draw = true;
    else if (text::eq_ignore_ascii_case(*when, "never")) draw = false;
  }
  if (!draw) return ProgressDrawTarget{};
  return ProgressDrawTarget{ProgressDrawTarget::Kind::Terminal, std::move(term)};
}

std::string Process::debug() const {
  // The doubled braces are fmt's escape for literal braces.
  return fmt::format("OsProcess(OsProcess {{ stderr_is_a_tty: {}, stdout_is_a_tty: {} }})", stderr_is_a_tty(),
                     stdout_is_a_tty());
}

}  // namespace morvel
