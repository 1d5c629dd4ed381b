// The executable from the outside: start-up, role dispatch, the console
// logger, the timing trace and the exit codes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <fmt/format.h>

#include "process/proxy_tools.hpp"
#include "support/run_exe.hpp"
#include "support/scratch.hpp"

namespace morvel::test {
namespace {

// The names are joined quoted and comma-separated in this order and spliced into every
// unknown-name error, and the tests compare whole strings, so the executable's proxy set and order
// must match this text exactly.
const std::string ALL_PROXY_NAMES =
    "'zezid', 'revoved', 'brollo', 'zarn-lldb', 'zarn-gdb', 'zarn-gdbgui', 'tolsk', 'brollo-snarp', "
    "'snarp-driver', 'brollo-ivrik', 'zarn-analyzer', 'vediviz', 'brollo-fmt'";

// Builds the complete standard-error text of an unknown-name failure, trailing newline included,
// so callers can compare with EXPECT_EQ rather than a prefix.
std::string unknown_name_error(std::string_view name) {
  return fmt::format("error: unknown proxy name: '{}'; valid proxy names are {}\n", name, ALL_PROXY_NAMES);
}

// Each test gets its own ScratchDir, which run() uses as the home folder, the working folder and
// the parent of both tool homes.
class Startup : public ::testing::Test {
 protected:
  // A run under `role` with a scratch home and the given variables.
  RunResult run(const std::string& role, std::map<std::string, std::optional<std::string>> env = {},
                std::vector<std::string> args = {}) {
    return run_morvel(role, options(std::move(env), std::move(args)));
  }
  // The caller's variables are copied first and HOME, MORVEL_HOME and BROLLO_HOME are then
  // overwritten, so a test cannot point those three elsewhere and every run reads and writes only
  // under the scratch folder.
  RunOptions options(std::map<std::string, std::optional<std::string>> env, std::vector<std::string> args) {
    RunOptions o;
    o.env = std::move(env);
    o.env["HOME"] = m_scratch.path().string();
    o.env["MORVEL_HOME"] = (m_scratch / ".morvel").string();
    o.env["BROLLO_HOME"] = (m_scratch / ".brollo").string();
    o.args = std::move(args);
    o.cwd = m_scratch.path();
    return o;
  }
  ScratchDir m_scratch;
};

// The shown name is the file stem of arg0 or of MORVEL_FORCE_ARG0 when set: folders are dropped
// and case is kept, so "/opt/bin/Morvel" shows "Morvel", and a forced "vediviz2.exe" wins over
// "/usr/bin/morvel" and shows "vediviz2".
TEST_F(Startup, UnknownNamesListEveryProxy) {
  struct Case {
    std::string arg0;
    std::optional<std::string> forced;
    std::string shown;
  };
  const Case cases[] = {
      {"morvel", "Morvel", "Morvel"},
      {"/opt/bin/Morvel", std::nullopt, "Morvel"},
      {"ZEZID", std::nullopt, "ZEZID"},
      {"zezid-1.2", std::nullopt, "zezid-1"},  // the stem drops the last dotted part
      {"morvel-ini", std::nullopt, "morvel-ini"},
      {"/usr/bin/morvel", "vediviz2.exe", "vediviz2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg0 + " / " + c.forced.value_or("-"));
    std::map<std::string, std::optional<std::string>> env;
    // The variable is added only for cases that force a name; the others leave it out of the map
    // entirely.
    if (c.forced) env["MORVEL_FORCE_ARG0"] = c.forced;
    auto r = run(c.arg0, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, unknown_name_error(c.shown));
    EXPECT_EQ(r.out, "");
  }
}

// Both bad values end the run with a plain "Error:" report and exit 1 although MORVEL_LOG and
// MORVEL_TERM_COLOR ask for the diagnostic, coloured format, which shows the thread count is
// checked before any logger exists.
TEST_F(Startup, InvalidIoThreadsStopsBeforeAnyLogger) {
  struct Case {
    std::string value;
    std::string err;
  };
  const Case cases[] = {
      {"0", "Error: MORVEL_IO_THREADS must be a natural number greater than zero\n"},
      {"four",
       "Error: invalid value in MORVEL_IO_THREADS -- must be a natural number greater than zero\n\nCaused by:\n"
       "    invalid digit found in string\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Even with a diagnostic log and forced colour there is no log prefix.
    auto r = run("Morvel", {{"MORVEL_IO_THREADS", c.value}, {"MORVEL_LOG", "trace"}, {"MORVEL_TERM_COLOR", "always"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // "+64" passes the check, so the run gets as far as role dispatch and ends on the usual
  // unknown-name error.
  EXPECT_EQ(run("Morvel", {{"MORVEL_IO_THREADS", "+64"}}).err, unknown_name_error("Morvel"));
}

// Only a count that parses as a number above 20 stops the run: "+21" and "4000000000" stop it,
// while "20", a negative, a word, empty text and "99999999999" are not treated as a count over the
// limit.
TEST_F(Startup, RecursionGuardStopsAboveTwenty) {
  struct Case {
    std::string count;
    bool stops;
  };
  const Case cases[] = {{"21", true},  {"+21", true}, {"4000000000", true}, {"20", false},
                        {"-30", false}, {"many", false}, {"", false},        {"99999999999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    auto r = run("zezid", {{"ZARN_RECURSION_COUNT", c.count}});
    // Every case exits 1, the stopping ones from the guard and the others from a later failure in
    // the bare scratch home, so for those only the absence of the guard's message is checked.
    EXPECT_EQ(r.exit_code, 1);
    if (c.stops) {
      EXPECT_EQ(r.err, "error: infinite recursion detected\n");
    } else {
      EXPECT_EQ(r.err.find("infinite recursion"), std::string::npos) << r.err;
    }
  }
  // The manager refuses too, and before the working directory is looked at.
  auto r = run("morvel", {{"ZARN_RECURSION_COUNT", "21"}});
  EXPECT_EQ(r.err, "error: infinite recursion detected\n");
}

// The missing "traces/deep" chain is created, and even a run that fails at role dispatch leaves
// exactly one file, named by a positive number and ".trace", holding only "[".
TEST_F(Startup, TraceDirGetsAFileNamedAfterTheProcess) {
  auto dir = m_scratch / "traces" / "deep";
  auto r = run("Morvel", {{"MORVEL_TRACE_DIR", dir.string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, unknown_name_error("Morvel"));
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("[1-9][0-9]*\\.trace")))
      << files[0];
  EXPECT_EQ(read_file(files[0]), "[");

  EXPECT_FALSE(std::filesystem::exists(m_scratch / "none"));
  // An empty MORVEL_TRACE_DIR turns tracing off, so the scratch folder still holds only the
  // "traces" folder made by the first run.
  run("Morvel", {{"MORVEL_TRACE_DIR", ""}});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_scratch.path()), {}), 1) << "only traces/";
}

// Whatever is already at the trace file's path is never opened: a link's
// target keeps its content (a missing one is not made), a FIFO does not hold
// the run up, a file keeps what it has. The run warns once and goes on
// without a trace. The entry is planted by a shell for its own process id,
// which the executable it then replaces itself with keeps.
TEST_F(Startup, TraceFileIsOnlyEverCreatedNew) {
  const auto dir = m_scratch / "traces";
  const auto target = m_scratch / "target";
  struct Case {
    std::string name;
    std::string plant;
    std::filesystem::file_type kind;
  };
  const Case cases[] = {
      {"link to a file", "ln -s \"$TARGET\" \"$TRACE\"", std::filesystem::file_type::symlink},
      {"link to nothing", "ln -s \"$TARGET.missing\" \"$TRACE\"", std::filesystem::file_type::symlink},
      {"FIFO", "mkfifo \"$TRACE\"", std::filesystem::file_type::fifo},
      {"file", "printf kept > \"$TRACE\"", std::filesystem::file_type::regular},
  };
  // What the run says besides.
  const auto untraced = run("morvel", {}, {"--version"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace folder is rebuilt and the target rewritten for each case, so one case's planted
    // entry or a changed target cannot affect the next.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_file(target, "the user's file");
    // bash gets the executable's path as $0 after the script; the script plants the entry at
    // "<shell pid>.trace" and then execs that path under arg0 "morvel" with "--version", a command
    // that otherwise succeeds.
    RunOptions o = options({{"MORVEL_TRACE_DIR", dir.string()}, {"TARGET", target.string()}, {"PATH", "/usr/bin:/bin"}},
                           {"-c", "TRACE=\"$MORVEL_TRACE_DIR/$$.trace\" && " + c.plant + " && exec -a morvel \"$0\" --version",
                            morvel_exe().string()});
    // A run blocked on the FIFO fails the test in seconds.
    o.time_limit = std::chrono::seconds(30);
    auto r = run_program("/bin/bash", o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("morvel ")) << r.out;
    // The warning names the folder and the operating system's "File exists" error from a
    // create-new open; it comes first, and everything after it matches a run with no trace folder,
    // so the run otherwise goes on unchanged.
    EXPECT_EQ(r.err, "warn: could not create a new timing trace file in '" + dir.string() +
                         "': File exists (os error 17); running without a trace\n" + untraced.err);
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir)) entries.push_back(e.path());
    ASSERT_EQ(entries.size(), 1u);
    // symlink_status does not follow links, so the planted link itself is checked, not its target.
    EXPECT_EQ(std::filesystem::symlink_status(entries[0]).type(), c.kind);
    if (c.kind == std::filesystem::file_type::regular) {
      EXPECT_EQ(read_file(entries[0]), "kept");
    }
    EXPECT_EQ(read_file(target), "the user's file");
    // Following the dangling link to create the trace would have made this file; its absence shows
    // the link was never followed.
    EXPECT_FALSE(std::filesystem::exists(m_scratch / "target.missing"));
  }
}

// A trace folder below a regular file cannot be created, so the run exits 1 with the raw OS error,
// and the unknown-name error never appears, showing the folder is set up before role dispatch.
TEST_F(Startup, TraceDirThatCannotBeMadeEndsTheRunBeforeTheRole) {
  write_file(m_scratch / "plain-file", "x");
  auto r = run("Morvel", {{"MORVEL_TRACE_DIR", (m_scratch / "plain-file" / "sub").string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: Not a directory (os error 20)\n");
}

TEST_F(Startup, MorvelLogSwitchesToTheDiagnosticFormat) {
  // Matches a UTC time in ISO 8601 form with six fractional digits and a trailing Z, the prefix of
  // each diagnostic line.
  const std::string ts = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
  struct Case {
    std::string_view name;
    std::string log;
    std::string pattern;
  };
  // An invalid directive is reported on one unprefixed line and skipped; when none valid is left
  // the filter is info, which still shows the ERROR line, and "morvel=off" silences even that.
  const Case cases[] = {
      {"trace shows the entry spans", "morvel=trace",
       ts + R"( TRACE run_morvel:run_morvel_inner: morvel_init: error=unknown proxy name: 'Morvel'; [^\n]*\n)" + ts +
           R"( ERROR morvel::cli::common: unknown proxy name: 'Morvel'; [^\n]*\n)"},
      {"info hides trace spans", "info", ts + R"( ERROR morvel::cli::common: unknown proxy name: [^\n]*\n)"},
      {"a bad directive is reported and the rest applies", "morvel::cli=error,bogus!",
       "ignoring `bogus!`: invalid filter directive\n" + ts + R"( ERROR morvel::cli::common: [^\n]*\n)"},
      {"only bad directives fall back to info", "bogus!",
       "ignoring `bogus!`: invalid filter directive\n" + ts + R"( ERROR morvel::cli::common: [^\n]*\n)"},
      {"errors can be switched off", "morvel=off", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run("Morvel", {{"MORVEL_LOG", c.log}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.pattern))) << r.err;
  }
  // An empty MORVEL_LOG keeps the plain console format, the same text as with no MORVEL_LOG.
  EXPECT_EQ(run("Morvel", {{"MORVEL_LOG", ""}}).err, unknown_name_error("Morvel"));
}

// ZARN_BACKTRACE=1 appends a blank line and a "Stack backtrace:" section to the error;
// MORVEL_NO_BACKTRACE outweighs both it and -v, leaving the single-line report.
TEST_F(Startup, VerboseOrBacktraceAsksForTheMultiLineReport) {
  auto r = run("Morvel", {{"ZARN_BACKTRACE", "1"}});
  EXPECT_TRUE(r.err.starts_with(unknown_name_error("Morvel") + "\nStack backtrace:\n")) << r.err;
  r = run("Morvel", {{"ZARN_BACKTRACE", "1"}, {"MORVEL_NO_BACKTRACE", "1"}}, {"-v"});
  EXPECT_EQ(r.err, unknown_name_error("Morvel"));
}

// Runs the executable with its standard error on `err_fd` (standard output on
// /dev/null); returns the exit code (128+N when killed by signal N).
int run_with_stderr_on(int err_fd, const std::map<std::string, std::string>& env) {
  // The child's environment is built only from `env`; nothing of this process's environment is
  // passed on, so every other variable is unset in the child.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string arg0 = "Morvel";
  // "Morvel" is not a known role, so each run ends by writing the unknown-name error to standard
  // error.
  char* argv[] = {arg0.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input and output go to /dev/null so only standard error reaches err_fd, which is
  // duplicated onto descriptor 2 in the child.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  // The child starts with the default SIGPIPE action even if this process
  // ignores it (ignored signals survive exec).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, morvel_exe().c_str(), &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // -1 equals no exit code and no 128+N value, so a failed spawn never passes as the expected exit
  // code.
  if (rc != 0) return -1;
  int status = 0;
  // waitpid is retried while a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by SIGPIPE would read as 128+13 = 141, so a result of 1 shows the executable reported
  // the failed write itself.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StartupStreams, AClosedPipeIsAWriteFailureNotADeath) {
  int fds[2];
  // Closing the read end before the spawn makes every write to standard error fail.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads: every write gets EPIPE (and SIGPIPE, unless ignored)
  int code = run_with_stderr_on(fds[1], {{"PATH", "/usr/bin:/bin"}});
  ::close(fds[1]);
  EXPECT_EQ(code, 1);
}

// What the executable wrote to a terminal on its standard error.
std::string stderr_on_a_terminal(const std::map<std::string, std::string>& env) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "<no pty>";
  // The child has exited before this returns, so all it wrote is already waiting on the master
  // side.
  int code = run_with_stderr_on(slave, env);
  ::close(slave);
  std::string out;
  char buf[4096];
  pollfd p{master, POLLIN, 0};
  // Reading stops on end or error, or after 100 ms with nothing to read, which ends the loop once
  // the buffered output is drained.
  while (::poll(&p, 1, 100) > 0) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  // An unexpected exit code is appended, so a failing starts_with check also shows how the run
  // ended.
  if (code != 1) out += fmt::format("<exit code {}>", code);
  return out;
}

// On a terminal colour is on unless NO_COLOR, TERM=dumb or MORVEL_TERM_COLOR=never says otherwise,
// and CLICOLOR_FORCE brings it back on a dumb terminal.
TEST(StartupStreams, ColourFollowsTheVariablesOnATerminalAndNeverOnAPipe) {
  const std::string coloured = "\x1b[1;31merror:\x1b[0m unknown proxy name";
  const std::string plain = "error: unknown proxy name";
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> env;
    std::string starts;
  };
  const Case cases[] = {
      {"terminal", {{"TERM", "xterm"}}, coloured},
      {"NO_COLOR", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, plain},
      {"dumb terminal", {{"TERM", "dumb"}}, plain},
      {"CLICOLOR_FORCE on a dumb terminal", {{"TERM", "dumb"}, {"CLICOLOR_FORCE", "1"}}, coloured},
      {"MORVEL_TERM_COLOR=never", {{"TERM", "xterm"}, {"MORVEL_TERM_COLOR", "never"}}, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The run is repeated only to print its output when the check fails.
    EXPECT_TRUE(stderr_on_a_terminal(c.env).starts_with(c.starts)) << stderr_on_a_terminal(c.env);
  }

  RunOptions o;
  o.arg0 = "Morvel";
  o.env = {{"TERM", "xterm"}, {"CLICOLOR_FORCE", "1"}};
  // Output captured by run_program is not a terminal, so CLICOLOR_FORCE alone leaves it plain,
  // while MORVEL_TERM_COLOR, matched regardless of case ("ALWAYS"), still colours it.
  EXPECT_EQ(run_program(morvel_exe(), o).err, unknown_name_error("Morvel")) << "a pipe is never auto-coloured";
  o.env = {{"MORVEL_TERM_COLOR", "ALWAYS"}};
  EXPECT_TRUE(run_program(morvel_exe(), o).err.starts_with(coloured));
}

}  // namespace
}  // namespace morvel::test
