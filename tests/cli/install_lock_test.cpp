// The install lock through the executable: nothing waits for a lock its own
// process holds (an official toolchain whose compiler is missing, reached
// from every command that updates it, on the modern and the legacy road);
// every command that changes a toolchain waits for the lock and goes on once
// it is released; an install that waited finds the toolchain installed and
// still adds what it was asked for, and leaves the change it waited for
// alone; and two toolchains sharing archives install at once through the one
// download cache.
//
// Every run has a generous time limit (HANG_LIMIT): a hang fails the test. A
// run that must wait is seen waiting in /proc/locks, never timed.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "distribution/config.hpp"
#include "platform/file_lock.hpp"
#include "platform/registry.hpp"
#include "support/dist_tree.hpp"
#include "support/held_elsewhere.hpp"
#include "support/planted.hpp"
#include "support/toolchain_home.hpp"
#include "unit/distribution/dist_support.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;

const std::string STABLE = "stable-x86_64-unknown-linux-gnu";

struct Fixture {
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  DistChannel stable = standard_channel("stable", "2024-05-02", "1.80.0");

  enum class Compiler { Shipped, Missing };
  explicit Fixture(Compiler compiler = Compiler::Shipped) {
    if (compiler == Compiler::Missing) std::erase_if(stable.find("zezid", std::string(ToolchainHome::HOST))->files,
                                                     [](const DistFile& file) { return file.path == "bin/zezid"; });
    tree.publish(stable);
  }

  // The nesting depth the runs start at, when set.
  std::optional<std::string> recursion_count;

  RunOptions options(std::vector<std::string> args) const {
    std::map<std::string, std::optional<std::string>> env = {{"MORVEL_DIST_SERVER", tree.server()}, {"CI", "1"}};
    if (recursion_count) env["ZARN_RECURSION_COUNT"] = *recursion_count;
    RunOptions opts = h.options(std::move(args), env);
    opts.time_limit = HANG_LIMIT;
    return opts;
  }
  RunResult morvel(std::vector<std::string> args) const {
    RunOptions opts = options(std::move(args));
    opts.arg0 = "morvel";
    return run_program(morvel_exe(), opts);
  }
  // `morvel args...` started in the background.
  std::unique_ptr<RunningProgram> start(std::vector<std::string> args) const {
    RunOptions opts = options(std::move(args));
    opts.arg0 = "morvel";
    return std::make_unique<RunningProgram>(morvel_exe(), opts);
  }
  fs::path toolchain(const std::string& name = STABLE) const { return h.morvel / "toolchains" / name; }
  fs::path lock_path(const std::string& name = STABLE) const { return h.morvel / "toolchains" / ("." + name + ".lock"); }
  bool has(std::string_view file) const { return fs::exists(toolchain() / file); }
};

void expect_ran(const RunResult& r) {
  EXPECT_FALSE(r.timed_out) << "hung; stderr so far:\n" << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

const std::string SRC_FILE = "lib/zarnlib/src/zarn/lib.zn";
const std::string WASM_FILE = "lib/zarnlib/wasm32-unknown-unknown/lib/libstd.zlib";
const std::string DOCS_FILE = "share/doc/zarn/html/index.html";

// An installed toolchain without bin/zezid (its release shipped none):
// whatever updates it asks the installed compiler for its version while it
// holds the install lock. That question finds the `zezid` proxy on PATH, a
// process of its own, which must not wait for the lock of the change that
// started it (it waited until the question's time ran out).
struct DeadlockCase {
  std::string name;
  std::function<void(Fixture&)> prepare;
  std::function<RunResult(Fixture&)> run;
  std::string installs;  // a file the run puts into the toolchain
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const DeadlockCase& c, std::ostream* os) { *os << c.name; }

class CompilerMissing : public ::testing::TestWithParam<DeadlockCase> {};

TEST_P(CompilerMissing, UpdatingTheToolchainDoesNotWaitForItself) {
  const DeadlockCase& c = GetParam();
  Fixture f(Fixture::Compiler::Missing);
  expect_ran(f.morvel({"toolchain", "install", "stable"}));
  ASSERT_FALSE(f.has("bin/zezid"));
  f.h.proxy("zezid");
  // Without a compiler of its own, the proxy finds itself on PATH again and
  // again until the nesting limit ends the question: started near that
  // limit, it ends after a few starts instead of twenty (which the sanitizer
  // build on a busy machine may not fit into the question's time).
  f.recursion_count = "17";
  if (c.prepare) c.prepare(f);
  ASSERT_FALSE(f.has(c.installs));

  RunResult r = c.run(f);
  expect_ran(r);
  EXPECT_TRUE(f.has(c.installs)) << r.err;
  EXPECT_EQ((r.out + r.err).find("timeout reading"), std::string::npos) << r.out << r.err;
}

void project_file(Fixture& f, std::string_view list) {
  write_file(f.h.work / "zarn-toolchain.toml", fmt::format("[toolchain]\nchannel = \"stable\"\n{}\n", list));
}

INSTANTIATE_TEST_SUITE_P(
    EveryEntryPoint, CompilerMissing,
    ::testing::Values(
        DeadlockCase{"Update",
                     [](Fixture& f) { f.tree.publish(standard_channel("stable", "2024-05-09", "1.81.0")); },
                     [](Fixture& f) { return f.morvel({"update"}); }, "bin/zezid"},
        DeadlockCase{"InstallWithAComponent", nullptr,
                     [](Fixture& f) { return f.morvel({"toolchain", "install", "stable", "-c", "zarn-src"}); }, SRC_FILE},
        DeadlockCase{"WhichWithProjectComponents", [](Fixture& f) { project_file(f, "components = [\"zarn-src\"]"); },
                     [](Fixture& f) {
                       RunResult r = f.morvel({"which", "brollo"});
                       EXPECT_EQ(r.out, (f.toolchain() / "bin/brollo").string() + "\n");
                       return r;
                     },
                     SRC_FILE},
        DeadlockCase{"VersionWithProjectTargets",
                     [](Fixture& f) { project_file(f, "targets = [\"wasm32-unknown-unknown\"]"); },
                     [](Fixture& f) { return f.morvel({"--version"}); }, WASM_FILE},
        DeadlockCase{"ProxyWithProjectComponents", [](Fixture& f) { project_file(f, "components = [\"zarn-src\"]"); },
                     [](Fixture& f) {
                       RunOptions opts = f.options({"--version"});
                       return run_program(f.h.proxy("brollo"), opts);
                     },
                     SRC_FILE},
        // The installer run from the file it was downloaded to, as every
        // new user runs it: not the executable that the proxy runs.
        DeadlockCase{"InstallerRunFromItsDownloadedFile", nullptr,
                     [](Fixture& f) {
                       const fs::path downloaded = f.h.scratch / "morvel-init";
                       fs::copy_file(morvel_exe(), downloaded);
                       return run_program(downloaded, f.options({"-y", "--default-toolchain", "stable", "-c",
                                                                 "zarn-src", "--no-modify-path"}));
                     },
                     SRC_FILE},
        // The server now offers only the legacy tarball, and the toolchain
        // lost its component configuration (so the legacy road takes it).
        DeadlockCase{"LegacyRoad",
                     [](Fixture& f) {
                       ASSERT_TRUE(fs::remove(f.toolchain() / "lib/zarnlib" / std::string(dist::Config::FILE_NAME)));
                       for (const auto& e : fs::recursive_directory_iterator(f.tree.root()))
                         if (e.path().filename().string().starts_with("channel-zarn-stable.toml")) fs::remove(e.path());
                       f.tree.publish_legacy(standard_channel("stable", "2024-05-09", "1.81.0"));
                     },
                     [](Fixture& f) { return f.morvel({"toolchain", "install", "stable"}); }, "bin/zezid"}),
    [](const ::testing::TestParamInfo<DeadlockCase>& param) { return param.param.name; });

// The lock held by "another process" (this test, through a descriptor of its
// own): the command waits for it, changes nothing meanwhile, and goes on once
// it is released.
TEST(InstallLockExe, EveryChangeToAToolchainWaitsForTheInstallLock) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<bool(const Fixture&)> changed;
    std::vector<std::string> before;  // run first, without the lock held
  };
  const std::vector<Case> cases = {
      {"component add", {"component", "add", "zarn-src"}, [](const Fixture& f) { return f.has(SRC_FILE); }, {}},
      {"component remove", {"component", "remove", "zarn-docs"}, [](const Fixture& f) { return !f.has(DOCS_FILE); }, {}},
      {"target add", {"target", "add", "wasm32-unknown-unknown"}, [](const Fixture& f) { return f.has(WASM_FILE); }, {}},
      {"target remove",
       {"target", "remove", "wasm32-unknown-unknown"},
       [](const Fixture& f) { return !f.has(WASM_FILE); },
       {"target", "add", "wasm32-unknown-unknown"}},
      {"toolchain uninstall",
       {"toolchain", "uninstall", "stable"},
       [](const Fixture& f) { return !fs::exists(f.toolchain()); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    expect_ran(f.morvel({"toolchain", "install", "stable"}));
    if (!c.before.empty()) expect_ran(f.morvel(c.before));
    ASSERT_FALSE(c.changed(f));

    auto held = platform::LockedFile::lock_writers(f.lock_path());
    ASSERT_TRUE(held.has_value());
    auto run = f.start(c.args);
    ASSERT_TRUE(run->wait_until_blocked_on({f.lock_path()})) << "did not wait for the install lock";
    EXPECT_FALSE(c.changed(f));
    held = std::unexpected(std::error_code());
    expect_ran(run->wait());
    EXPECT_TRUE(c.changed(f));
  }
}

// The ending of a command whose toolchain another command uninstalled.
void expect_uninstalled_meanwhile(const RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("error: toolchain '" + STABLE + "' was uninstalled by another command while this one waited for it\n"),
            std::string::npos)
      << r.err;
}

// The journal of the stable toolchain's change.
fs::path journal_path(const Fixture& f) { return f.h.morvel / "toolchains" / ("." + STABLE + ".journal"); }

// Leaves a change of the installed stable toolchain half done, its journal
// there: the process making it is killed within it.
void kill_a_change(Fixture& f) {
  RunOptions opts = f.options({"component", "add", "zarn-src"});
  opts.arg0 = "morvel";
  opts.env["MORVEL_TEST_ONLY_SIGNAL_AT"] = fmt::format("5 {}", SIGKILL);
  ASSERT_EQ(run_program(morvel_exe(), opts).exit_code, 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(journal_path(f)));
}

// A command that meets a lock another process holds (here the test) says so
// at once, naming what it waits for: the line is there although the command
// is killed while it waits, never having had the lock. It says so once, and
// nothing when the lock is free.
TEST(InstallLockExe, EveryWaitForALockIsSaidAtOnce) {
  struct Case {
    std::string name;
    Fixture::Compiler compiler;
    std::function<void(Fixture&)> prepare;
    std::function<fs::path(const Fixture&)> lock;
    std::function<std::pair<fs::path, RunOptions>(Fixture&)> run;  // the program and how it runs
    std::function<std::string(const Fixture&)> waits_for;
  };
  const auto manager = [](std::vector<std::string> args) {
    return [args](Fixture& f) {
      RunOptions opts = f.options(args);
      opts.arg0 = "morvel";
      return std::pair(morvel_exe(), opts);
    };
  };
  const auto proxy = [](Fixture& f) { return std::pair(f.h.proxy("zezid"), f.options({"--version"})); };
  const auto stable = [](const Fixture&) { return STABLE; };
  const auto install_lock = [](const Fixture& f) { return f.lock_path(); };
  const std::vector<Case> cases = {
      {"a toolchain's install lock", Fixture::Compiler::Shipped, nullptr, install_lock,
       manager({"component", "add", "zarn-src"}), stable},
      {"the home's change lock", Fixture::Compiler::Shipped, nullptr,
       [](const Fixture& f) { return f.h.morvel / ".changes.lock"; }, manager({"component", "add", "zarn-src"}),
       [](const Fixture& f) { return f.h.morvel.string(); }},
      {"the settings lock", Fixture::Compiler::Shipped, nullptr,
       [](const Fixture& f) { return f.h.morvel / "settings.toml.lock"; }, manager({"default", "stable"}),
       [](const Fixture& f) { return (f.h.morvel / "settings.toml").string(); }},
      {"the user settings store's lock", Fixture::Compiler::Shipped, nullptr,
       [](const Fixture& f) { return platform::registry::Store(f.h.home / platform::registry::STORE_FILE_NAME).lock_path(); },
       [](Fixture& f) {
         RunOptions opts = f.options({"-y", "--default-toolchain", "none"});
         opts.arg0 = "morvel-init";
         return std::pair(morvel_exe(), opts);
       },
       [](const Fixture& f) { return (f.h.home / platform::registry::STORE_FILE_NAME).string(); }},
      {"a proxy meeting a journal", Fixture::Compiler::Shipped,
       kill_a_change, install_lock, proxy, stable},
      {"a proxy for a missing tool", Fixture::Compiler::Missing,
       [](Fixture& f) { f.recursion_count = "17"; }, install_lock, proxy, stable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.compiler);
    expect_ran(f.morvel({"toolchain", "install", "stable"}));
    if (c.prepare) c.prepare(f);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string said = "info: waiting for another morvel command to finish with '" + c.waits_for(f) + "'\n";

    const fs::path lock = c.lock(f);
    {
      HeldElsewhere held(lock);
      ASSERT_TRUE(held.held());
      const auto [program, opts] = c.run(f);
      RunningProgram waiting(program, opts);
      ASSERT_TRUE(waiting.wait_until_blocked_on({lock})) << "did not wait for " << lock;
      ASSERT_EQ(::kill(waiting.pid(), SIGKILL), 0);
      RunResult r = waiting.wait();
      const auto at = r.err.find(said);
      ASSERT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said more than once:\n" << r.err;
    }

    RunResult free = std::apply(run_program, c.run(f));
    EXPECT_FALSE(free.timed_out);
    EXPECT_EQ(free.err.find("waiting for"), std::string::npos) << free.err;
  }
}

// Nor does a tool lookup wait for the lock of a process it descends from
// when that process runs another program (here the test, through a shell):
// the one that holds the lock waits for its children.
TEST(InstallLockExe, AToolLookupNeverWaitsForALockAnAncestorHolds) {
  Fixture f(Fixture::Compiler::Missing);
  expect_ran(f.morvel({"toolchain", "install", "stable"}));
  f.recursion_count = "17";
  auto held = platform::LockedFile::lock_writers(f.lock_path());
  ASSERT_TRUE(held.has_value());
  RunResult r = run_program("/bin/sh", f.options({"-c", "\"$0\" --version; exit $?", f.h.proxy("zezid").string()}));
  EXPECT_FALSE(r.timed_out) << "waited for its ancestor's lock";
  EXPECT_EQ(r.err.find("waiting for"), std::string::npos) << r.err;
}

// Anything but a regular file at a lock file's name is refused at once,
// named as the lock file it stands for; nothing is waited on, written
// through or made.
TEST(InstallLockExe, ALockFileThatIsNoRegularFileIsRefusedAtOnce) {
  std::vector<Planted> planted = not_regular_files();
  planted.push_back({"a character device",
                     [](const fs::path& p, const fs::path&) {
                       return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
                     },
                     "not a regular file"});
  planted.push_back({"a link to a regular file",
                     [](const fs::path& p, const fs::path& other) {
                       write_file(other / "file", "");
                       fs::create_symlink(other / "file", p);
                       return true;
                     },
                     "not a regular file"});
  struct Lock {
    std::string role;  // as the error names it
    std::function<fs::path(const Fixture&)> path;
    std::vector<std::string> args;
  };
  const Lock locks[] = {
      {"install lock", [](const Fixture& f) { return f.lock_path(); }, {"component", "add", "zarn-src"}},
      {"settings lock", [](const Fixture& f) { return f.h.morvel / "settings.toml.lock"; }, {"default", "stable"}},
  };
  for (const auto& lock : locks) {
    for (const auto& p : planted) {
      SCOPED_TRACE(lock.role + ", " + p.name);
      Fixture f;
      expect_ran(f.morvel({"toolchain", "install", "stable"}));
      const fs::path path = lock.path(f);
      const fs::path other = f.h.scratch / "other";
      fs::create_directories(other);
      fs::remove(path);
      if (!p.plant(path, other)) {
        std::printf("case skipped: %s (%s)\n", p.name, std::strerror(errno));
        continue;
      }
      const auto home = entries_of(f.h.morvel), toolchains = entries_of(f.h.morvel / "toolchains"),
                 there = entries_of(other);
      const auto settings = [&] {
        const fs::path file = f.h.morvel / "settings.toml";
        return fs::exists(file) ? read_file(file) : std::string("(none)");
      };
      const std::string settings_before = settings();

      RunResult r = f.morvel(lock.args);
      EXPECT_FALSE(r.timed_out) << "hung";
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find("error: could not read " + lock.role + " file: '" + path.string() + "': " + p.why + "\n"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(f.has(SRC_FILE));
      EXPECT_EQ(settings(), settings_before);
      EXPECT_EQ(entries_of(f.h.morvel), home);
      EXPECT_EQ(entries_of(f.h.morvel / "toolchains"), toolchains);
      EXPECT_EQ(entries_of(other), there);
    }
  }
}

// A user who may read a home but not write it (another user's, shared) and
// meets a change left half done there is told that the change lock cannot
// be taken, and that the home's owner must undo the change; the change is
// left as it is.
TEST(InstallLockExe, AnInterruptedChangeInAnotherUsersHomeNeedsItsOwner) {
  const fs::path setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || !fs::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv to change the user id";
  Fixture f;
  expect_ran(f.morvel({"toolchain", "install", "stable"}));
  kill_a_change(f);
  if (::testing::Test::HasFatalFailure()) return;
  const auto before = dist::test::snapshot(f.toolchain());
  fs::permissions(f.h.scratch.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

  RunOptions opts = f.options({"--reuid=54321", "--regid=54321", "--clear-groups", f.h.proxy("zezid").string(), "--version"});
  RunResult r = run_program(setpriv, opts);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("an interrupted change of '" + STABLE + "' needs the owner of '" + f.h.morvel.string() +
                       "' to undo it: cannot take the change lock '" + (f.h.morvel / ".changes.lock").string() + "'"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(journal_path(f)));
  EXPECT_EQ(dist::test::snapshot(f.toolchain()), before);
}

// A command that waited for the lock of a toolchain that another command
// uninstalled meanwhile says so, and puts nothing back.
TEST(InstallLockExe, ACommandThatWaitedForAnUninstallSaysWhatHappened) {
  const std::vector<std::vector<std::string>> commands = {
      {"toolchain", "install", "stable"},
      {"component", "add", "zarn-src"},
      {"target", "add", "wasm32-unknown-unknown"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Fixture f;
    expect_ran(f.morvel({"toolchain", "install", "stable"}));
    auto held = platform::LockedFile::lock_writers(f.lock_path());
    ASSERT_TRUE(held.has_value());
    auto run = f.start(args);
    ASSERT_TRUE(run->wait_until_blocked_on({f.lock_path()}));
    // As the uninstall holding the lock does.
    fs::remove(f.h.morvel / "update-hashes" / STABLE);
    fs::remove_all(f.toolchain());
    held = std::unexpected(std::error_code());

    RunResult r = run->wait();
    expect_uninstalled_meanwhile(r);
    EXPECT_FALSE(fs::exists(f.toolchain()));
  }
}

// `morvel args...` started in the background, held at the test seam `point`
// on the lock file `hold`.
std::unique_ptr<RunningProgram> start_held(const Fixture& f, std::vector<std::string> args, const std::string& point,
                                           const fs::path& hold) {
  RunOptions opts = f.options(std::move(args));
  opts.env["MORVEL_TEST_ONLY_HOLD_AT"] = point + " " + hold.string();
  opts.arg0 = "morvel";
  return std::make_unique<RunningProgram>(morvel_exe(), opts);
}

// A toolchain that another command uninstalls once this one is done with it
// (held before its summary): the command says so and fails, instead of
// ending with "unchanged - (toolchain not installed)".
TEST(InstallLockExe, AToolchainUninstalledBeforeTheSummaryIsTheEnding) {
  const std::vector<std::vector<std::string>> commands = {
      {"update"}, {"default", "stable"}, {"toolchain", "install", "stable"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    Fixture f;
    expect_ran(f.morvel({"toolchain", "install", "stable"}));
    const fs::path hold = f.h.scratch / "hold";
    auto held = platform::LockedFile::lock_writers(hold);
    ASSERT_TRUE(held.has_value());
    auto run = start_held(f, args, "summary", hold);
    ASSERT_TRUE(run->wait_until_blocked_on({hold}));
    expect_ran(f.morvel({"toolchain", "uninstall", "stable"}));
    held = std::unexpected(std::error_code());

    RunResult r = run->wait();
    expect_uninstalled_meanwhile(r);
    EXPECT_EQ(r.out.find("unchanged"), std::string::npos) << r.out;
  }
}

// An update holds the install lock until it has checked the toolchain it
// made: an uninstall started then waits for it, and the update never
// reports the toolchain "not installable".
TEST(InstallLockExe, AnUpdateHoldsItsLockUntilItHasCheckedTheToolchain) {
  Fixture f;
  expect_ran(f.morvel({"toolchain", "install", "stable"}));
  f.tree.publish(standard_channel("stable", "2024-05-09", "1.81.0"));
  const fs::path hold = f.h.scratch / "hold";
  auto held = platform::LockedFile::lock_writers(hold);
  ASSERT_TRUE(held.has_value());
  auto update = start_held(f, {"update"}, "installed", hold);
  ASSERT_TRUE(update->wait_until_blocked_on({hold}));
  auto uninstall = f.start({"toolchain", "uninstall", "stable"});
  EXPECT_TRUE(uninstall->wait_until_blocked_on({f.lock_path()})) << "the uninstall did not wait for the update";
  held = std::unexpected(std::error_code());

  RunResult r = update->wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err.find("not installable"), std::string::npos) << r.err;
  expect_ran(uninstall->wait());
  EXPECT_FALSE(fs::exists(f.toolchain()));
}

// A second install of the same toolchain waits for the first, then finds
// the toolchain there: it updates it with its own profile, components and
// targets.
TEST(InstallLockExe, AnInstallThatWaitedAddsWhatItWasAskedFor) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> installs;
  };
  const std::vector<Case> cases = {
      {"profile", {"--profile", "default"}, {DOCS_FILE}},
      {"components and targets",
       {"--profile", "minimal", "-c", "zarn-src", "-t", "wasm32-unknown-unknown"},
       {SRC_FILE, WASM_FILE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The first install, made elsewhere and moved in while the second waits.
    ToolchainHome other;
    RunOptions first = other.options({"toolchain", "install", "stable", "--profile", "minimal"},
                                     {{"MORVEL_DIST_SERVER", f.tree.server()}, {"CI", "1"}});
    first.time_limit = HANG_LIMIT;
    first.arg0 = "morvel";
    expect_ran(run_program(morvel_exe(), first));

    auto held = platform::LockedFile::lock_writers(f.lock_path());
    ASSERT_TRUE(held.has_value());
    std::vector<std::string> args{"toolchain", "install", "stable"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto second = f.start(args);
    ASSERT_TRUE(second->wait_until_blocked_on({f.lock_path()}));
    fs::copy(other.morvel / "toolchains" / STABLE, f.toolchain(), fs::copy_options::recursive);
    fs::create_directories(f.h.morvel / "update-hashes");
    fs::copy(other.morvel / "update-hashes" / STABLE, f.h.morvel / "update-hashes" / STABLE);
    for (const auto& file : c.installs) ASSERT_FALSE(f.has(file)) << file;
    held = std::unexpected(std::error_code());

    RunResult r = second->wait();
    expect_ran(r);
    for (const auto& file : c.installs) EXPECT_TRUE(f.has(file)) << file << "\n" << r.err;
    EXPECT_NE(r.out.find(STABLE + " updated"), std::string::npos) << r.out;
  }
}

// The undo of an interrupted change runs only once the install lock is held:
// a second install of a toolchain that another process is installing right
// now (held at a step of its change, journal written) waits for it, and
// leaves its change whole instead of undoing it as a dead process's.
TEST(InstallLockExe, ASecondInstallWaitsAndLeavesAChangeInProgressAlone) {
  Fixture f;
  // One download at a time: the files are recorded in the order archives
  // arrive, and the comparison wants one order.
  const std::map<std::string, std::optional<std::string>> one_at_a_time = {
      {"MORVEL_DIST_SERVER", f.tree.server()}, {"CI", "1"}, {"MORVEL_CONCURRENT_DOWNLOADS", "1"}};
  ToolchainHome other;
  expect_ran(other.run_manager({"toolchain", "install", "stable"}, one_at_a_time));
  const auto clean = dist::test::snapshot(other.morvel / "toolchains" / STABLE);

  auto install = [&](std::optional<std::string> stop_at) {
    RunOptions opts = f.options({"toolchain", "install", "stable"});
    for (const auto& [k, v] : one_at_a_time) opts.env[k] = v;
    if (stop_at) opts.env["MORVEL_TEST_ONLY_SIGNAL_AT"] = *stop_at;
    opts.arg0 = "morvel";
    return std::make_unique<RunningProgram>(morvel_exe(), opts);
  };
  // Among the third component's files: the first two are in place.
  auto first = install(fmt::format("30 {}", SIGSTOP));
  ASSERT_TRUE(first->wait_until_stopped());
  const fs::path journal = f.h.morvel / "toolchains" / ("." + STABLE + ".journal");
  ASSERT_TRUE(fs::exists(journal));
  ASSERT_TRUE(f.has("bin/brollo") && f.has(DOCS_FILE));

  auto second = install(std::nullopt);
  ASSERT_TRUE(second->wait_until_blocked_on({f.lock_path()}));
  EXPECT_TRUE(fs::exists(journal));
  ASSERT_EQ(::kill(first->pid(), SIGCONT), 0);
  expect_ran(first->wait());
  RunResult r = second->wait();
  expect_ran(r);
  EXPECT_EQ(r.err.find("interrupted change"), std::string::npos) << r.err;
  EXPECT_EQ(dist::test::snapshot(f.toolchain()), clean);
  EXPECT_FALSE(fs::exists(journal));
}

// `stable` and the same release by its date share every archive. Both
// installs are held at the compiler's archive until both have reached it,
// then run on together through the one download cache.
TEST(InstallLockExe, TwoToolchainsSharingArchivesInstallAtOnce) {
  Fixture f;
  const std::string dated = "stable-2024-05-02-x86_64-unknown-linux-gnu";
  fs::path downloads = f.h.morvel / "downloads";
  fs::create_directories(downloads);
  std::vector<fs::path> locks;
  std::vector<platform::LockedFile> held;
  for (Compression c : {Compression::GZip, Compression::XZ, Compression::ZStd}) {
    locks.push_back(downloads / (sha256_file(f.tree.archive(f.stable, "zezid", std::string(ToolchainHome::HOST), c)) + ".lock"));
    auto lock = platform::LockedFile::lock_writers(locks.back());
    ASSERT_TRUE(lock.has_value());
    held.push_back(std::move(*lock));
  }
  auto a = f.start({"toolchain", "install", "stable"});
  auto b = f.start({"toolchain", "install", "stable-2024-05-02"});
  ASSERT_TRUE(a->wait_until_blocked_on(locks));
  ASSERT_TRUE(b->wait_until_blocked_on(locks));
  held.clear();

  RunResult ra = a->wait(), rb = b->wait();
  expect_ran(ra);
  expect_ran(rb);
  for (const std::string& name : {STABLE, dated}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(f.toolchain(name) / "bin/zezid"));
    EXPECT_TRUE(fs::exists(f.toolchain(name) / DOCS_FILE));
  }
  for (const auto& e : fs::directory_iterator(downloads))
    EXPECT_FALSE(e.path().filename().string().ends_with(".partial")) << e.path();
}

}  // namespace
}  // namespace morvel::test
