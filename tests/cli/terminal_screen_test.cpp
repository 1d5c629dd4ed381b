// What a user sees on a terminal while toolchains install and update: the
// executable runs on a pseudo-terminal (progress bars on standard output,
// log lines on standard error, one screen for both), and a small terminal
// emulator applies what it wrote to a screen. The screen must hold every
// line the same command writes when its output goes to files, and below
// them only the finished bars, each once.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/manager_names.hpp"
#include "support/dist_tree.hpp"
#include "support/toolchain_home.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;

// Wide enough that no line the runs write wraps.
constexpr unsigned short COLUMNS = 200;

// A screen of unbounded height that applies the few controls the program
// writes: CR, LF, cursor up (ESC[nA), erase below (ESC[J) and erase in line
// (ESC[K, ESC[2K). Other sequences (colours) change nothing visible here.
class Screen {
 public:
  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
        if (end == bytes.size()) return;
        control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end;
      } else if (c == '\r') {
        m_col = 0;
      } else if (c == '\n') {
        ++m_row;
      } else {
        put(c);
      }
    }
  }

  // The rows with trailing blanks cut, the last empty ones dropped.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (auto row : m_rows) {
      row.erase(row.find_last_not_of(' ') + 1);
      out.push_back(row);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

 private:
  std::string& row() {
    if (m_rows.size() <= m_row) m_rows.resize(m_row + 1);
    return m_rows[m_row];
  }
  void put(char c) {
    if (m_col >= COLUMNS) {
      ++m_row;
      m_col = 0;
    }
    std::string& r = row();
    if (r.size() <= m_col) r.resize(m_col + 1, ' ');
    r[m_col++] = c;
  }
  void control(std::string_view params, char code) {
    const int n = params.empty() ? 0 : std::stoi(std::string(params));
    if (code == 'A') {
      m_row -= std::min<std::size_t>(m_row, std::max(n, 1));
    } else if (code == 'J') {
      std::string& r = row();
      if (r.size() > m_col) r.resize(m_col);
      m_rows.resize(m_row + 1);
    } else if (code == 'K') {
      std::string& r = row();
      if (n == 2) r.assign(r.size(), ' ');
      else if (r.size() > m_col) r.resize(m_col);
    }
  }

  std::vector<std::string> m_rows;
  std::size_t m_row = 0, m_col = 0;
};

struct TerminalRun {
  int exit_code = -1;
  std::string bytes;  // everything written to the terminal
};

// Runs `program` with its three standard streams on a fresh pseudo-terminal
// of COLUMNS columns, typing `typed` at once; a run that has not ended within
// HANG_LIMIT is killed.
TerminalRun run_on_terminal(const fs::path& program, const RunOptions& opts, std::string_view typed = {}) {
  TerminalRun out;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = COLUMNS;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return out;
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ExecStrings strings = exec_strings(program, opts);
  auto argv = strings.argv_ptrs();
  auto envp = strings.env_ptrs();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&fa, slave, fd);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(slave);
  if (rc != 0) {
    ::close(master);
    ADD_FAILURE() << "could not start " << program;
    return out;
  }
  // The terminal keeps what is typed until the program reads it.
  if (!typed.empty() && ::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
    ADD_FAILURE() << "could not type on the terminal";
  // Read until every holder of the terminal has closed it (EIO).
  const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    ADD_FAILURE() << "the run did not end within " << HANG_LIMIT.count() << " s";
    ::kill(pid, SIGKILL);
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One scratch home whose commands run with output to files, and one whose
// commands run on a terminal, both from the same distribution tree.
struct TwoHomes {
  ToolchainHome files, terminal;
  DistTree tree{files.scratch / "tree", mock_tool_exe()};

  RunOptions options(const ToolchainHome& h, const std::vector<std::string>& args) const {
    RunOptions opts = h.options(args, {{"MORVEL_DIST_SERVER", tree.server()}, {"CI", "1"}, {"TERM", "xterm"}});
    opts.arg0 = "morvel";
    return opts;
  }

  // Runs `args` in both homes; checks the terminal's screen against the
  // lines written to files. Returns the screen's rows.
  std::vector<std::string> run_both(const std::vector<std::string>& args, std::size_t bars) const {
    RunResult piped = run_program(morvel_exe(), options(files, args));
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    TerminalRun tty = run_on_terminal(morvel_exe(), options(terminal, args));
    EXPECT_EQ(tty.exit_code, 0) << tty.bytes;
    Screen screen;
    screen.feed(tty.bytes);
    const auto rows = screen.rows();
    std::string shown;
    for (const auto& r : rows) shown += r + "\n";

    // Every log line is there, in its order, and the closing summary; what
    // is left are the bars, each finished and each once.
    std::vector<std::string> others;
    const auto wanted = lines_of(piped.err);
    const auto summary = lines_of(piped.out);
    std::size_t next = 0;
    for (const auto& r : rows) {
      if (next < wanted.size() && r == wanted[next]) ++next;
      else if (!r.empty() && std::find(summary.begin(), summary.end(), r) == summary.end()) others.push_back(r);
    }
    EXPECT_EQ(next, wanted.size()) << "missing: " << (next < wanted.size() ? wanted[next] : "") << "\n" << shown;
    EXPECT_EQ(others.size(), bars) << shown;
    for (const auto& r : others) {
      EXPECT_NE(r.find(" installed "), std::string::npos) << "not a finished bar: " << r << "\n" << shown;
      // The size of what was installed, never nothing.
      EXPECT_FALSE(r.ends_with(" 0 B")) << r;
    }
    return rows;
  }
};

TEST(TerminalScreen, InstallAndUpdateKeepEveryLogLineAboveTheBars) {
  TwoHomes t;
  t.tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  t.run_both({"toolchain", "install", "stable"}, 4);
  t.tree.publish(standard_channel("stable", "2024-06-13", "1.81.0"));
  auto rows = t.run_both({"update"}, 4);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const std::string& r) { return r.starts_with("info: removing previous version of component"); }),
            4);
}

// Whether `bytes` holds a colour sequence (ESC [ ... m).
bool has_colour_escape(std::string_view bytes) {
  for (std::size_t i = bytes.find("\x1b["); i != std::string_view::npos; i = bytes.find("\x1b[", i + 1)) {
    std::size_t end = i + 2;
    while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
    if (end < bytes.size() && bytes[end] == 'm') return true;
  }
  return false;
}

// Without colour the bars still redraw in place, so the screen ends as it
// does in colour: every component's finished line once. A terminal that
// cannot move the cursor gets no frames at all, only the finished lines.
TEST(TerminalScreen, WithoutColourEachFinishedLineShowsOnce) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    bool moves_cursor;
  };
  const Case cases[] = {
      {"NO_COLOR", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, true},
      {"MORVEL_TERM_COLOR=never", {{"TERM", "xterm"}, {"MORVEL_TERM_COLOR", "never"}}, true},
      {"CLICOLOR=0", {{"TERM", "xterm"}, {"CLICOLOR", "0"}}, true},
      {"TERM=dumb", {{"TERM", "dumb"}}, false},
  };
  // What only an unfinished frame shows.
  const char* const in_progress[] = {"downloading [", "unpacking   [", "pending installation", "Checking..."};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolchainHome h;
    // The executable is not installed in the scratch home: nothing to update.
    h.settings("auto_self_update = \"disable\"\n");
    DistTree tree{h.scratch / "tree", mock_tool_exe()};
    tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
    tree.publish(standard_channel("beta", "2024-05-03", "1.81.0"));
    auto env = c.env;
    env["MORVEL_DIST_SERVER"] = tree.server();
    auto run = [&](const std::vector<std::string>& args) {
      RunOptions opts = h.options(args, env);
      opts.arg0 = "morvel";
      TerminalRun tty = run_on_terminal(morvel_exe(), opts);
      Screen screen;
      screen.feed(tty.bytes);
      std::string shown;
      for (const auto& r : screen.rows()) shown += r + "\n";
      EXPECT_FALSE(has_colour_escape(tty.bytes)) << tty.bytes;
      if (!c.moves_cursor) {
        EXPECT_EQ(tty.bytes.find('\x1b'), std::string::npos) << tty.bytes;
        for (const char* word : in_progress) EXPECT_EQ(tty.bytes.find(word), std::string::npos) << word << "\n" << tty.bytes;
      }
      return std::pair{tty, screen.rows()};
    };
    auto count = [](const std::vector<std::string>& rows, const std::string& part) {
      return std::count_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.find(part) != std::string::npos; });
    };

    auto [install, install_rows] = run({"toolchain", "install", "stable"});
    EXPECT_EQ(install.exit_code, 0) << install.bytes;
    for (const char* component : {"zezid", "brollo", "zarn-std", "zarn-docs"})
      EXPECT_EQ(count(install_rows, std::string(" ") + component + " installed "), 1) << component << "\n" << install.bytes;
    for (const char* word : in_progress) EXPECT_EQ(count(install_rows, word), 0) << word;

    ASSERT_EQ(h.run_manager({"toolchain", "install", "beta"}, env).exit_code, 0);
    tree.publish(standard_channel("beta", "2024-06-14", "1.82.0"));
    auto [check, check_rows] = run({"check", "--no-self-update"});
    EXPECT_EQ(check.exit_code, 100) << check.bytes;
    EXPECT_EQ(count(check_rows, STABLE + " - up to date: 1.80.0"), 1) << check.bytes;
    EXPECT_EQ(count(check_rows, "beta-" + HOST + " - update available: 1.81.0"), 1) << check.bytes;
    EXPECT_EQ(std::count_if(check_rows.begin(), check_rows.end(), [](const std::string& r) { return !r.empty(); }), 2)
        << check.bytes;
  }
}

// Ctrl-D at the installer's menu: the report starts on a line of its own,
// not after the prompt.
TEST(TerminalScreen, EndOfInputAtTheInstallerMenuIsReportedOnItsOwnLine) {
  ToolchainHome h;
  // The installer makes the homes itself.
  fs::remove_all(h.home);
  fs::create_directories(h.home);
  RunOptions opts = h.options({}, {{"TERM", "xterm"}});
  opts.arg0 = "morvel-init";
  TerminalRun tty = run_on_terminal(morvel_exe(), opts, "\x04");
  EXPECT_EQ(tty.exit_code, 1) << tty.bytes;
  Screen screen;
  screen.feed(tty.bytes);
  const auto rows = screen.rows();
  ASSERT_GE(rows.size(), 2u) << tty.bytes;
  EXPECT_EQ(rows[rows.size() - 2], ">") << tty.bytes;
  EXPECT_EQ(rows.back(), "error: unable to read from stdin for confirmation: no lines found from stdin") << tty.bytes;
  EXPECT_FALSE(fs::exists(h.brollo));
}

}  // namespace
}  // namespace morvel::test
