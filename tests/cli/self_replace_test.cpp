// `morvel-init --self-replace` through the executable: it waits for the
// process that started it (on the descriptor handed down, never a process
// id), then installs itself over "bin/morvel" by rename and refreshes the
// proxies, keeping a user's own program under an adoptable name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "process/proxy_tools.hpp"
#include "support/run_exe.hpp"
#include "support/scratch.hpp"
#include "support/thread_state.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;

// The parent a self update would be: parent_holder, which starts the
// updater with a descriptor of itself and ends when its input is closed.
class Parent {
 public:
  Parent(const fs::path& updater, const std::vector<std::pair<std::string, std::string>>& env) {
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string holder = MORVEL_PARENT_HOLDER_PATH, prog = updater.string(), flag = "--self-replace";
    char* argv[] = {holder.data(), prog.data(), flag.data(), nullptr};
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(err[1], 2);
      ::execve(holder.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    m_in = in[1];
    m_err = err[0];
  }
  ~Parent() {
    end();
    read_to_end();
  }
  pid_t pid() const { return m_pid; }
  // Reads what the parent and the updater write until `text` has come.
  bool wait_for(std::string_view text) {
    while (m_stderr.find(text) == std::string::npos)
      if (!read_some()) return false;
    return true;
  }
  void end() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  // Everything written until both the parent and the updater have ended
  // (the end of the pipe comes when the last writer closes it).
  const std::string& read_to_end() {
    while (read_some()) {
    }
    return m_stderr;
  }

 private:
  bool read_some() {
    if (m_err < 0) return false;
    char buf[4096];
    ssize_t n = ::read(m_err, buf, sizeof buf);
    if (n <= 0) {
      ::close(m_err);
      m_err = -1;
      return false;
    }
    m_stderr.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t m_pid = -1;
  int m_in = -1, m_err = -1;
  std::string m_stderr;
};

// What the updater (the parent's only child) settles into, read from /proc:
// "waiting" once it sleeps in poll() on one descriptor without a time limit,
// "ended" once it has exited (a zombie: the parent never reaps it). Both
// states last while the parent lives, so the answer does not depend on when
// /proc is read.
std::string updater_state(pid_t parent) {
  const std::string children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  std::string state = "neither within the time limit";
  eventually([&] {
    pid_t child = 0;
    const std::string proc = (std::ifstream(children) >> child) ? "/proc/" + std::to_string(child) : "";
    if (proc.empty() || task_state(proc) == 'Z') {
      state = "ended";
      return true;
    }
    // Arguments "<fds> <count> <timeout> ...": poll(fds, 1, -1), or ppoll(fds, 1, NULL, ...).
    auto a = asleep_at(proc);
    if (!a || a->args.size() < 3 || a->args[1] != "0x1") return false;
    const std::string& timeout = a->args[2];
#ifdef SYS_poll
    if (a->call == SYS_poll && (timeout == "0xffffffff" || timeout == "0xffffffffffffffff")) state = "waiting";
#endif
    if (a->call == SYS_ppoll && timeout == "0x0") state = "waiting";
    return state == "waiting";
  });
  return state;
}

struct Home {
  ScratchDir scratch;
  fs::path home = scratch / "home";
  fs::path bin = home / ".brollo" / "bin";
  fs::path updater = bin / "morvel-init";

  Home() {
    fs::create_directories(bin);
    write_file(bin / "morvel", "old executable");
    fs::copy_file(morvel_exe(), updater);
  }
  // Without MORVEL_LOG the console shows the user's form of each message
  // ("error: …", "warn: …"). The debug filter, which a test needs to see the
  // updater reach its wait, switches the console to the diagnostic form
  // (timestamp, "ERROR"/" WARN", target), so texts are matched per form.
  std::vector<std::pair<std::string, std::string>> env(std::vector<std::pair<std::string, std::string>> extra = {},
                                                       bool debug_log = false) const {
    std::vector<std::pair<std::string, std::string>> e = {{"HOME", home.string()},
                                                          {"MORVEL_HOME", (home / ".morvel").string()},
                                                          {"BROLLO_HOME", (home / ".brollo").string()},
                                                          {"PATH", "/usr/bin:/bin"}};
    if (debug_log) e.emplace_back("MORVEL_LOG", "morvel=debug");
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  bool installed() const { return read_file(bin / "morvel") == read_file(morvel_exe()); }
};

TEST(SelfReplaceExe, WaitsForTheRunningParentThenInstalls) {
  Home h;
  Parent parent(h.updater, h.env({}, true));
  // The updater has reached its wait; the parent is alive, so nothing may
  // have been installed yet, however slow or fast the machine.
  ASSERT_TRUE(parent.wait_for("DEBUG morvel::cli::self_update: waiting for the parent process to exit"));
  // It stays there, rather than going on to install.
  EXPECT_EQ(updater_state(parent.pid()), "waiting");
  EXPECT_TRUE(read_file(h.bin / "morvel") == "old executable") << "bin/morvel is not the old executable";
  parent.end();
  const std::string& err = parent.read_to_end();
  EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
  EXPECT_TRUE(h.installed());
  EXPECT_TRUE(fs::status(h.bin / "morvel").permissions() == fs::perms(0755));
  for (auto tool : PROXY_TOOLS) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(fs::read_symlink(h.bin / tool), "morvel");
  }
  for (auto tool : EXTRA_PROXY_TOOLS) EXPECT_EQ(fs::read_symlink(h.bin / tool), "morvel");
  // Only the executable, the updater and the proxies: no temporary file left.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(h.bin)) ++entries;
  EXPECT_EQ(entries, 2 + PROXY_TOOLS.size() + EXTRA_PROXY_TOOLS.size());
}

TEST(SelfReplaceExe, ParentGoneBeforeTheWaitStillInstalls) {
  Home h;
  Parent parent(h.updater, h.env());
  parent.end();  // the parent may well end before the updater waits
  const std::string& err = parent.read_to_end();
  EXPECT_EQ(err.find("error:"), std::string::npos) << err;
  EXPECT_TRUE(h.installed());
}

// Every entry under `root` (relative path and what it is): equal before and
// after, it shows that nothing was written.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_symlink()     ? "link to " + fs::read_symlink(e.path()).string()
               : e.is_directory() ? "folder"
                                  : std::to_string(fs::file_size(e.path())) + " bytes";
  }
  return out;
}

// An uninstall that runs while the updater waits for its parent leaves no
// installation to finish the update over, whether it has finished (the
// brollo home is gone) or its clean-up process is still at work (it holds its
// copy beside the home): the updater ends and writes nothing.
TEST(SelfReplaceExe, AfterAnUninstallWritesNothing) {
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "uninstall finished" : "uninstall finishing");
    Home h;
    fs::create_directories(h.home / ".morvel");
    std::optional<platform::LockedFile> clean_up;
    Parent parent(h.updater, h.env({}, true));
    ASSERT_TRUE(parent.wait_for("waiting for the parent process to exit"));
    if (finished) {
      fs::copy_file(morvel_exe(), h.bin / "morvel", fs::copy_options::overwrite_existing);
      RunOptions opts;
      for (const auto& [k, v] : h.env()) opts.env[k] = v;
      opts.arg0 = "morvel";
      opts.args = {"self", "uninstall", "-y"};
      opts.time_limit = HANG_LIMIT;
      auto r = run_program(morvel_exe(), opts);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      ASSERT_FALSE(fs::exists(h.home / ".brollo"));
    } else {
      write_file(h.home / "morvel-gc-1f", "the clean-up copy");
      auto held = platform::LockedFile::open(h.home / "morvel-gc-1f", platform::LockMode::Shared);
      ASSERT_TRUE(held.has_value());
      clean_up.emplace(std::move(*held));
    }
    const auto before = tree(h.home);
    parent.end();
    const std::string& err = parent.read_to_end();
    EXPECT_NE(err.find("morvel was uninstalled while it was being updated: nothing is installed"), std::string::npos)
        << err;
    EXPECT_EQ(tree(h.home), before);
  }
}

TEST(SelfReplaceExe, RefusesToWaitWithoutAProcessDescriptor) {
  struct Case {
    std::string name;
    std::optional<std::string> fd;
  } cases[] = {{"none handed down", std::nullopt}, {"not a number", "x3"}, {"standard input", "0"},
               {"closed descriptor", "977"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    RunOptions opts;
    for (const auto& [k, v] : h.env()) opts.env[k] = v;
    opts.env["MORVEL_PARENT_PROCESS_FD"] = c.fd;
    opts.args = {"--self-replace"};
    opts.stdin_data = "";
    auto r = run_program(h.updater, opts);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("error: failure during windows uninstall"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(h.bin / "morvel") == "old executable") << "bin/morvel is not the old executable";
  }
}

TEST(SelfReplaceExe, ProxiesReplaceOldOnesAndKeepTheUsersOwnTools) {
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard links" : "symbolic links");
    Home h;
    write_file(h.bin / "brollo", "someone else's brollo");        // a proxy name: replaced
    write_file(h.bin / "vediviz", "the user's own vediviz");      // adoptable: kept
    fs::create_hard_link(h.bin / "brollo", h.bin / "brollo-fmt");  // shares a proxy's file: an old proxy
    ASSERT_EQ(::mkfifo((h.bin / "zarn-analyzer").c_str(), 0600), 0);  // must not block the install
    auto env = h.env(hard ? std::vector<std::pair<std::string, std::string>>{{"MORVEL_HARDLINK_PROXIES", "0"}}
                          : std::vector<std::pair<std::string, std::string>>{{"MORVEL_HARDLINK_PROXIES", ""}});
    Parent parent(h.updater, env);
    parent.end();
    const std::string& err = parent.read_to_end();
    EXPECT_TRUE(h.installed());
    EXPECT_EQ(read_file(h.bin / "vediviz"), "the user's own vediviz");
    EXPECT_EQ(fs::status(h.bin / "zarn-analyzer").type(), fs::file_type::fifo);
    for (std::string tool : {"vediviz", "zarn-analyzer"})
      EXPECT_NE(err.find("warn: tool `" + tool + "` is already installed, remove it from `" + h.bin.string() +
                         "`, then run `morvel update` to have morvel manage this tool."),
                std::string::npos)
          << err;
    for (std::string tool : {"zezid", "brollo", "brollo-fmt", "tolsk"}) {
      SCOPED_TRACE(tool);
      EXPECT_EQ(fs::is_symlink(h.bin / tool), !hard);
      EXPECT_TRUE(fs::equivalent(h.bin / tool, h.bin / "morvel"));
    }
  }
}

}  // namespace
}  // namespace morvel::test
