#pragma once
// The process context of one run: created once by the entry point and passed
// by reference everywhere. It answers what the program asks of its own
// process (environment, arguments, the name it was started under, tuning
// values) and makes the terminals for standard output and standard error.
// The environment is not cached: every read sees the live environment.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "process/terminal.hpp"

namespace morvel {

// Why an environment lookup found no text.
struct VarError {
  enum class Kind { NotPresent, NotUnicode };
  Kind kind = Kind::NotPresent;
  std::string raw;  // the value as the OS holds it, for NotUnicode

  static VarError not_present() { return {Kind::NotPresent, {}}; }
  static VarError not_unicode(std::string raw) { return {Kind::NotUnicode, std::move(raw)}; }
  // "environment variable not found" /
  // "environment variable was not valid unicode: \"...\""
  std::string message() const;
  std::string debug() const;
};

struct IoThreadCount {
  enum class Kind { Default, Explicit };
  Kind kind = Kind::Default;
  std::size_t count = 1;
};

// Where progress bars are drawn: nowhere, or on the standard-output terminal.
struct ProgressDrawTarget {
  enum class Kind { Hidden, Terminal };
  Kind kind = Kind::Hidden;
  std::optional<ColorableTerminal> terminal;  // set for Kind::Terminal
  static constexpr unsigned REFRESH_PER_SECOND = 20;
};

// The program name in argument 0 or MORVEL_FORCE_ARG0: the stem of the final
// path component ('/' and '\\' both separate). None for "..", a bare root or
// an empty text.
std::optional<std::string> program_name_from(std::string_view arg0);

// Test-only: the password file the account's home is read from in place of
// the system's. Never set outside tests.
inline constexpr std::string_view TEST_PASSWD_VAR = "MORVEL_TEST_ONLY_PASSWD";

// Which of the standard streams are terminals; named fields, so a call site
// says which is which.
struct TtyState {
  bool stderr_is_a_tty = false;
  bool stdout_is_a_tty = false;
};

class Process {
 public:
  // The live process: environment and arguments from the OS. Whether its
  // standard streams are terminals is asked of the system the first time a
  // caller wants to know (a proxied tool call never does).
  static Process os(std::vector<std::string> args);
  // The live process with the terminal answers given.
  static Process os(TtyState ttys);
  static Process os(TtyState ttys, std::vector<std::string> args);
  // Answers from `env` and `args` only; never reads the real environment.
  static Process for_test(std::map<std::string, std::string> env, std::vector<std::string> args = {});

  std::expected<std::string, VarError> var(std::string_view name) const;
  std::expected<std::string, VarError> non_empty_var(std::string_view name) const;
  std::optional<std::string> var_os(std::string_view name) const;
  // The user's home: HOME (USERPROFILE on Windows), else the account's.
  std::optional<std::filesystem::path> home_dir() const;
  // The home the user database records for this account, whatever HOME
  // says; none without an entry. Tests name a password file of their own in
  // TEST_PASSWD_VAR; a test process without it has no entry.
  std::optional<std::filesystem::path> account_home_dir() const;
  std::vector<std::string> args_os() const;
  std::vector<std::string> args() const;
  std::optional<std::string> name() const;
  Result<IoThreadCount> io_thread_count() const;
  // The processors the system reports (at least 1), or the test override.
  std::size_t processor_count() const;
  std::expected<std::optional<std::size_t>, VarError> unpack_ram() const;
  std::optional<std::size_t> concurrent_downloads() const;

  // Reads standard input, under its lock, up to and including the next line
  // feed or to the end of input; "" means the input had ended. Bytes that
  // are not valid UTF-8 are an I/O error.
  std::expected<std::string, IoError> read_stdin_line() const;

  ColorableTerminal stdout_terminal() const;
  ColorableTerminal stderr_terminal() const;
  ProgressDrawTarget progress_draw_target() const;

  bool stderr_is_a_tty() const { return m_stderr_is_a_tty.get(StreamKind::Stderr); }
  bool stdout_is_a_tty() const { return m_stdout_is_a_tty.get(StreamKind::Stdout); }
  // "OsProcess(OsProcess { stderr_is_a_tty: false, stdout_is_a_tty: false })"
  std::string debug() const;

  // Test knobs (the live process never changes these).
  Process& set_tty(TtyState ttys) {
    m_stderr_is_a_tty = TtyAnswer(ttys.stderr_is_a_tty);
    m_stdout_is_a_tty = TtyAnswer(ttys.stdout_is_a_tty);
    return *this;
  }
  Process& set_processor_count(std::size_t n) {
    m_processor_count = n;
    return *this;
  }
  // Standard input of a test process (otherwise it is empty).
  Process& set_stdin(std::string text);

 private:
  Process() = default;

  // Whether a standard stream is a terminal: given, or asked of the system
  // once, on first use (any thread may be first; the answer is the same).
  class TtyAnswer {
   public:
    TtyAnswer() = default;  // not asked yet
    explicit TtyAnswer(bool given) : m_state(given ? YES : NO) {}
    TtyAnswer(const TtyAnswer& other) : m_state(other.m_state.load(std::memory_order_relaxed)) {}
    TtyAnswer& operator=(const TtyAnswer& other) {
      m_state.store(other.m_state.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    bool get(StreamKind stream) const;

   private:
    static constexpr signed char UNKNOWN = -1, NO = 0, YES = 1;
    mutable std::atomic<signed char> m_state{UNKNOWN};
  };

  TtyAnswer m_stderr_is_a_tty{false};
  TtyAnswer m_stdout_is_a_tty{false};
  std::vector<std::string> m_args;
  std::optional<std::map<std::string, std::string>> m_test_env;  // set for test processes
  std::optional<std::size_t> m_processor_count;                    // test override
  struct TestInput;
  std::shared_ptr<TestInput> m_test_stdin;  // shared by copies, like the real one
};

}  // namespace morvel
