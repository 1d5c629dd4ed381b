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

#include <gtest/gtest.h>

#include "distribution/config.hpp"
#include "platform/file_lock.hpp"
#include "support/dist_tree.hpp"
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
