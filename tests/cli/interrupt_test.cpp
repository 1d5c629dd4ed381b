// A change to a toolchain that does not run to its end: killed at any moment
// (the next command that changes the toolchain repairs it, which then matches
// a clean run, file for file), stopped by Ctrl-C or SIGTERM (rolled back at
// once, exit status 128 + the signal), or failed by one download while
// others are still running (they are aborted, their partial files kept).
//
// The moments come from MORVEL_TEST_ONLY_SIGNAL_AT, which makes the program
// raise a signal on itself at the n-th step of the change: every moment is
// reached the same way on every run, whatever the machine's load.
#include <csignal>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "cli/manager_names.hpp"
#include "distribution/component/journal.hpp"
#include "distribution/config.hpp"
#include "download/download_file.hpp"
#include "platform/file_lock.hpp"
#include "support/dist_tree.hpp"
#include "support/test_server.hpp"
#include "support/toolchain_home.hpp"
#include "unit/distribution/dist_support.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;


// A distribution tree with two nightlies, and a home per run: `fresh_home`
// has no toolchain, `old_home` the older nightly installed.
struct Fixture {
  ScratchDir scratch;
  DistTree tree{scratch / "tree", mock_tool_exe()};
  DistChannel older = standard_channel("nightly", "2024-05-05", "1.82.0");
  DistChannel newer = standard_channel("nightly", "2024-05-06", "1.83.0");
  ToolchainHome old_home;
  ToolchainHome new_home;  // the newer nightly installed
  std::map<std::string, std::string> clean;  // the newer nightly installed by an uninterrupted run

  Fixture() {
    tree.publish(older);
    EXPECT_EQ(install(old_home).exit_code, 0);
    tree.publish(newer);
    auto r = install(new_home);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    clean = dist::test::snapshot(toolchain(new_home));
  }
  static fs::path toolchain(const ToolchainHome& h) { return h.morvel / "toolchains" / NIGHTLY; }
  // One download at a time: components are recorded in the order their
  // archives arrive, and the comparison wants one order.
  RunResult install(const ToolchainHome& h, std::map<std::string, std::optional<std::string>> env = {}) const {
    return run(h, {"toolchain", "install", "nightly"}, std::move(env));
  }
  RunResult run(const ToolchainHome& h, std::vector<std::string> args,
                std::map<std::string, std::optional<std::string>> env = {}) const {
    env["MORVEL_DIST_SERVER"] = tree.server();
    env["CI"] = "1";  // no self update: morvel itself is not installed here
    env["MORVEL_CONCURRENT_DOWNLOADS"] = "1";
    return h.run_manager(std::move(args), env);
  }
  // A copy of the home with the older nightly, for one run.
  std::unique_ptr<ToolchainHome> old_copy() const { return copy(old_home); }
  // A copy of the home with the newer nightly, for one run.
  std::unique_ptr<ToolchainHome> new_copy() const { return copy(new_home); }
  static std::unique_ptr<ToolchainHome> copy(const ToolchainHome& from) {
    auto h = std::make_unique<ToolchainHome>();
    fs::remove_all(h->home);
    fs::copy(from.home, h->home, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return h;
  }
};

// Files in the toolchains folder beside the toolchains: only the lock.
std::vector<std::string> strays(const ToolchainHome& h) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(h.morvel / "toolchains"))
    if (e.path().filename() != NIGHTLY && e.path().extension() != ".lock") out.push_back(e.path().filename().string());
  return out;
}

std::string signal_at(int point, int sig) { return std::to_string(point) + " " + std::to_string(sig); }

// Kills an update, and a first install, at every step in turn; the next run
// of the same command must end with exactly the clean toolchain: no file of
// the interrupted change, no conflict, no temporary file, no journal left.
TEST(InterruptExe, AKilledChangeIsRepairedByTheNextRun) {
  Fixture f;
  ASSERT_FALSE(f.clean.empty());
  const auto old = dist::test::snapshot(Fixture::toolchain(f.old_home));
  for (bool update : {true, false}) {
    SCOPED_TRACE(update ? "update" : "first install");
    int killed = 0;
    // Every step of the update; every third of the first install, whose
    // steps are the same kinds, to keep the run short on a busy machine.
    const int stride = update ? 1 : 3;
    for (int point = 1;; point += stride) {
      SCOPED_TRACE(point);
      auto h = update ? f.old_copy() : std::make_unique<ToolchainHome>();
      auto r = f.install(*h, {{"MORVEL_TEST_ONLY_SIGNAL_AT", signal_at(point, SIGKILL)}});
      if (r.exit_code != 128 + SIGKILL) {
        // Past the last step: the run completed.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), f.clean);
        break;
      }
      ++killed;
      auto repaired = f.install(*h);
      ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
      EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), f.clean);
      EXPECT_EQ(strays(*h), std::vector<std::string>());
    }
    // Removals, each component's files, the records and the commit.
    EXPECT_GT(killed * stride, 20);
  }
  EXPECT_NE(old, f.clean);
}

// A killed `component add` is undone by whatever command next changes the
// toolchain: running the same `component add` again succeeds, and the
// toolchain ends as one uninterrupted add leaves it.
TEST(InterruptExe, AKilledComponentAddIsRepairedByRunningItAgain) {
  Fixture f;
  const std::vector<std::string> add = {"component", "add", "zarn-src", "--toolchain", "nightly"};
  std::map<std::string, std::string> added;
  {
    auto h = f.old_copy();
    auto r = f.run(*h, add);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    added = dist::test::snapshot(Fixture::toolchain(*h));
  }
  int killed = 0;
  for (int point = 1;; ++point) {
    SCOPED_TRACE(point);
    auto h = f.old_copy();
    auto r = f.run(*h, add, {{"MORVEL_TEST_ONLY_SIGNAL_AT", signal_at(point, SIGKILL)}});
    if (r.exit_code != 128 + SIGKILL) {
      ASSERT_EQ(r.exit_code, 0) << r.err;
      break;
    }
    ++killed;
    auto again = f.run(*h, add);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), added);
    EXPECT_EQ(strays(*h), std::vector<std::string>());
  }
  // The component's files, its records and the commit.
  EXPECT_GT(killed, 5);
}

// Ctrl-C or SIGTERM at a step of an update: the update stops, rolls back and
// exits with the shell's status for the signal; the toolchain is the old one.
TEST(InterruptExe, CtrlCOrSigtermRollsTheUpdateBack) {
  Fixture f;
  const auto old = dist::test::snapshot(Fixture::toolchain(f.old_home));
  struct Case {
    int sig;
    const char* name;
    int point;
  };
  // Early among the removals, among the new components' files, at the records.
  const Case cases[] = {{SIGINT, "SIGINT", 2}, {SIGINT, "SIGINT", 40}, {SIGTERM, "SIGTERM", 25}, {SIGTERM, "SIGTERM", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}", c.name, c.point));
    auto h = f.old_copy();
    auto r = f.install(*h, {{"MORVEL_TEST_ONLY_SIGNAL_AT", signal_at(c.point, c.sig)}});
    EXPECT_EQ(r.exit_code, 128 + c.sig) << r.err;
    EXPECT_NE(r.err.find("info: rolling back changes\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(fmt::format("error: interrupted by {}\n", c.name)), std::string::npos) << r.err;
    EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), old);
    EXPECT_EQ(strays(*h), std::vector<std::string>());
    // Nothing is left for the next run to undo.
    auto again = f.install(*h);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("interrupted change"), std::string::npos) << again.err;
    EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), f.clean);
  }
}

// One archive missing on the server fails the install while the other
// transfers are held open by the server: they are aborted, and the install
// ends without waiting for them. Their partial files stay, and the next
// install resumes them.
// A nightly served over HTTP whose archives of zezid, zarn-std and brollo
// stall after SENT bytes (their transfers held until the server is
// released), while zarn-docs's answer `failing` once all three are held.
struct HeldDownloads {
  static constexpr std::size_t SENT = 10;
  const std::vector<std::string> held = {"zezid", "zarn-std", "brollo"};
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  DistChannel nightly = standard_channel("nightly", "2024-05-06", "1.82.0");
  TestServer server;
  std::map<std::string, std::optional<std::string>> env;

  explicit HeldDownloads(Fault failing) {
    tree.publish(nightly);
    for (const auto& e : fs::recursive_directory_iterator(tree.root()))
      if (e.is_regular_file()) server.put("/" + fs::relative(e.path(), tree.root()).generic_string(), read_file(e.path()));
    set_faults(failing);
    env = {{"MORVEL_DIST_SERVER", server.base()}, {"CI", "1"}, {"MORVEL_CONCURRENT_DOWNLOADS", "4"},
           {"MORVEL_DOWNLOAD_TIMEOUT", "3600"}};
  }
  // With `failing` of kind None, every archive is served plainly.
  void set_faults(Fault failing) {
    const bool plain = failing.kind == Fault::Kind::None;
    for (auto c : {Compression::GZip, Compression::XZ, Compression::ZStd}) {
      for (const auto& pkg : held)
        server.set_fault(url_path(pkg, std::string(ToolchainHome::HOST), c),
                         plain ? Fault{} : Fault{Fault::Kind::Stall, 0, SENT, {}});
      server.set_fault(url_path("zarn-docs", "*", c), failing);
    }
  }
  std::string url_path(const std::string& pkg, const std::string& target, Compression c) const {
    return "/" + fs::relative(tree.archive(nightly, pkg, target, c), tree.root()).generic_string();
  }
  // Installs the nightly; the held transfers are released once it has
  // ended, or after a generous wait (the aborted transfers end within a
  // second or so) that the test reports.
  RunResult install_while_held() {
    auto run = std::async(std::launch::async, [&] { return h.run_manager({"toolchain", "install", "nightly"}, env); });
    const bool ended_while_held = run.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    server.release();
    EXPECT_TRUE(ended_while_held) << "the install waited for the held transfers";
    return run.get();
  }
  std::vector<std::uintmax_t> partial_sizes() const {
    std::vector<std::uintmax_t> sizes;
    for (const auto& e : fs::directory_iterator(h.morvel / "downloads"))
      if (e.path().extension() == ".partial") sizes.push_back(fs::file_size(e.path()));
    return sizes;
  }
};

TEST(InterruptExe, AFailedDownloadAbortsTheOthers) {
  HeldDownloads d({Fault::Kind::StatusWhenHeld, 404, 3, {}});
  auto r = d.install_while_held();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("component download failed for zarn-docs"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d.h.morvel / "toolchains" / NIGHTLY));
  EXPECT_EQ(d.partial_sizes(), std::vector<std::uintmax_t>(d.held.size(), HeldDownloads::SENT));

  d.set_faults({});
  d.server.clear_requests();
  auto again = d.h.run_manager({"toolchain", "install", "nightly"}, d.env);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  std::size_t resumed = 0;
  for (const auto& req : d.server.requests()) resumed += req.range == fmt::format("bytes={}-", HeldDownloads::SENT);
  EXPECT_EQ(resumed, d.held.size());
}

// A download stopped by the free-space reserve, or refused at once because
// the length it announces is more than is free, fails the change, and the
// downloads it aborts keep no partial file either: the disk is short, and
// their bytes would take what the user needs. No lock file stays beside an
// archive that is not there (those that arrived whole stay for reuse).
TEST(InterruptExe, ADownloadStoppedForWantOfSpaceLeavesNoPartialFiles) {
  struct Case {
    const char* name;
    Fault::Kind kind;
    std::string says;
  };
  const Case cases[] = {
      {"stopped by the reserve", Fault::Kind::EndlessWhenHeld, "the rest would leave less than"},
      {"refused for its length", Fault::Kind::HugeWhenHeld,
       fmt::format("is {} bytes, more than the", Fault::HUGE_WHEN_HELD_LENGTH)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldDownloads d({c.kind, 0, 3, {}});
    d.env[std::string(download::TEST_FREE_SPACE_VAR)] =
        std::to_string((std::uint64_t{16} << 20) + (std::uint64_t{8} << 20));
    auto r = d.install_while_held();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d.h.morvel / "toolchains" / NIGHTLY));
    EXPECT_EQ(d.partial_sizes(), std::vector<std::uintmax_t>{});
    for (const auto& e : fs::directory_iterator(d.h.morvel / "downloads")) {
      fs::path archive = e.path();
      archive.replace_extension();
      EXPECT_TRUE(fs::is_regular_file(archive)) << e.path().filename() << " stays without its archive";
    }
  }
}

const std::vector<std::string> ADD_SRC = {"component", "add", "zarn-src", "--toolchain", "nightly"};

// The journal of the nightly's change.
fs::path journal_of(const ToolchainHome& h) { return h.morvel / "toolchains" / ("." + NIGHTLY + ".journal"); }

// The snapshot of the nightly of `from` after `component add zarn-src`.
std::map<std::string, std::string> with_src(const Fixture& f, const ToolchainHome& from) {
  auto h = Fixture::copy(from);
  EXPECT_EQ(f.run(*h, ADD_SRC).exit_code, 0);
  return dist::test::snapshot(Fixture::toolchain(*h));
}

// A change is committed once its journal is gone or marked committed: a
// journal that cannot be deleted is marked, and the next command that
// changes the toolchain leaves the change alone.
TEST(InterruptExe, ACommitWhoseJournalCannotBeDeletedIsNeverUndone) {
  Fixture f;
  const auto added = with_src(f, f.old_home);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ToolchainHome>()> home;
    std::vector<std::string> args;
    const std::map<std::string, std::string>* after;
  };
  const std::vector<Case> cases = {
      {"toolchain install", [] { return std::make_unique<ToolchainHome>(); }, {"toolchain", "install", "nightly"}, &f.clean},
      {"component add", [&] { return f.old_copy(); }, ADD_SRC, &added},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = c.home();
    auto r = f.run(*h, c.args, {{"MORVEL_TEST_ONLY_FAIL", "journal-remove"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(fs::exists(journal_of(*h)));
    auto next = f.run(*h, {"component", "add", "zarn-docs", "--toolchain", "nightly"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.err.find("interrupted change"), std::string::npos) << next.err;
    EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), *c.after);
    EXPECT_EQ(strays(*h), std::vector<std::string>());
  }
}

// A journal that can be neither deleted nor marked would have a later
// command undo the change: the change fails and is rolled back at once. The
// journal left is undone again by the next command, which changes nothing.
TEST(InterruptExe, ACommitThatCannotSealItsJournalFailsAndIsRolledBack) {
  Fixture f;
  const std::map<std::string, std::optional<std::string>> stuck = {{"MORVEL_TEST_ONLY_FAIL", "journal-remove,journal-mark"}};
  const std::string why = "can be neither deleted nor marked committed";
  {
    SCOPED_TRACE("component add");
    auto h = f.old_copy();
    const auto old = dist::test::snapshot(Fixture::toolchain(*h));
    auto r = f.run(*h, ADD_SRC, stuck);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), old);
    ASSERT_TRUE(fs::exists(journal_of(*h)));
    auto list = f.run(*h, {"toolchain", "list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), old);
    EXPECT_EQ(strays(*h), std::vector<std::string>());
  }
  {
    SCOPED_TRACE("toolchain install");
    ToolchainHome h;
    auto r = f.install(h, stuck);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Fixture::toolchain(h)));
    auto again = f.install(h);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(h)), f.clean);
    EXPECT_EQ(strays(h), std::vector<std::string>());
  }
}

// Whatever command meets a change that a killed process left half done
// repairs it before it uses the toolchain, then carries on with what is
// there: the toolchain as it was, or none where a first install was cut off
// (which an on-demand install or `default` then installs whole).
TEST(InterruptExe, ACommandThatMeetsAKilledChangeRepairsItFirst) {
  Fixture f;
  struct Case {
    const char* name;
    bool first_install;  // else a `component add` on the newer nightly
    std::function<RunResult(const Fixture&, const ToolchainHome&)> next;
    bool installed;  // the clean toolchain is there at the end, else none
    const char* out;
  };
  const std::vector<Case> cases = {
      {"update with nothing new", false, [](const Fixture& fx, const ToolchainHome& h) { return fx.run(h, {"update"}); },
       true, "unchanged"},
      {"a proxy installing the project's toolchain", true,
       [](const Fixture& fx, const ToolchainHome& h) {
         write_file(h.work / "zarn-toolchain.toml", "[toolchain]\nchannel = \"nightly\"\n");
         return h.run_proxy("zezid", {"--version"},
                            {{"MORVEL_DIST_SERVER", fx.tree.server()}, {"CI", "1"}, {"MORVEL_CONCURRENT_DOWNLOADS", "1"}});
       },
       true, ""},
      {"default", true, [](const Fixture& fx, const ToolchainHome& h) { return fx.run(h, {"default", "nightly"}); }, true,
       ""},
      {"toolchain list", true, [](const Fixture& fx, const ToolchainHome& h) { return fx.run(h, {"toolchain", "list"}); },
       false, "no installed toolchains"},
      {"show", true, [](const Fixture& fx, const ToolchainHome& h) { return fx.run(h, {"show"}); }, false,
       "installed toolchains\n--------------------\n\nactive toolchain"},
      {"show -v", true, [](const Fixture& fx, const ToolchainHome& h) { return fx.run(h, {"show", "-v"}); }, false,
       "installed toolchains\n--------------------\n\nactive toolchain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = c.first_install ? std::make_unique<ToolchainHome>() : f.new_copy();
    auto killed = f.run(*h, c.first_install ? std::vector<std::string>{"toolchain", "install", "nightly"} : ADD_SRC,
                        {{"MORVEL_TEST_ONLY_SIGNAL_AT", signal_at(c.first_install ? 8 : 5, SIGKILL)}});
    ASSERT_EQ(killed.exit_code, 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(journal_of(*h)));
    ASSERT_TRUE(fs::exists(Fixture::toolchain(*h)));

    auto r = c.next(f, *h);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (c.installed) {
      EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), f.clean);
    } else {
      EXPECT_FALSE(fs::exists(Fixture::toolchain(*h)));
    }
    EXPECT_EQ(strays(*h), std::vector<std::string>());
  }
}

// The install lock of the nightly.
fs::path lock_of(const ToolchainHome& h) { return h.morvel / "toolchains" / ("." + NIGHTLY + ".lock"); }

// A change that is running (stopped at a step, its lock held) is no killed
// one, and no toolchain to run yet: a proxy of the toolchain started
// meanwhile waits for it, then runs what it committed and leaves it alone.
TEST(InterruptExe, AProxyWaitsForAChangeInProgress) {
  Fixture f;
  const auto added = with_src(f, f.new_home);
  auto h = f.new_copy();
  RunOptions opts = h->options(ADD_SRC, {{"MORVEL_DIST_SERVER", f.tree.server()},
                                         {"CI", "1"},
                                         {"MORVEL_CONCURRENT_DOWNLOADS", "1"},
                                         {"MORVEL_TEST_ONLY_SIGNAL_AT", signal_at(5, SIGSTOP)}});
  opts.arg0 = "morvel";
  RunningProgram add(morvel_exe(), opts);
  ASSERT_TRUE(add.wait_until_stopped());
  ASSERT_TRUE(fs::exists(journal_of(*h)));

  RunOptions proxy_opts = h->options({"--version"}, {{"CI", "1"}});
  proxy_opts.time_limit = HANG_LIMIT;
  RunningProgram proxy(h->proxy("zezid"), proxy_opts);
  ASSERT_TRUE(proxy.wait_until_blocked_on({lock_of(*h)})) << "ran the toolchain during its change";
  EXPECT_TRUE(fs::exists(journal_of(*h)));
  ASSERT_EQ(::kill(add.pid(), SIGCONT), 0);
  auto r = add.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto ran = proxy.wait();
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, zezid_version_line(f.newer) + "\n");
  EXPECT_EQ(ran.err.find("interrupted change"), std::string::npos) << ran.err;
  EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), added);
}

// An update killed inside its change, its lock held by another process (a
// repair, or the next change, here the test): eight proxies started together
// all wait for the lock, then run the old toolchain whole, which the first
// of them to get the lock repaired.
TEST(InterruptExe, ProxiesMeetingAKilledChangeWaitForTheLockAndRunItRepaired) {
  Fixture f;
  const auto old = dist::test::snapshot(Fixture::toolchain(f.old_home));
  auto h = f.old_copy();
  auto killed = f.install(*h, {{"MORVEL_TEST_ONLY_SIGNAL_AT", signal_at(40, SIGKILL)}});
  ASSERT_EQ(killed.exit_code, 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(journal_of(*h)));

  auto held = platform::LockedFile::lock_writers(lock_of(*h));
  ASSERT_TRUE(held.has_value());
  const fs::path zezid = h->proxy("zezid");
  RunOptions opts = h->options({"--version"}, {{"CI", "1"}});
  opts.time_limit = HANG_LIMIT;
  std::vector<std::unique_ptr<RunningProgram>> proxies;
  for (int i = 0; i < 8; ++i) proxies.push_back(std::make_unique<RunningProgram>(zezid, opts));
  for (const auto& p : proxies) {
    ASSERT_TRUE(p->wait_until_blocked_on({lock_of(*h)})) << "ran a half-made toolchain";
  }
  held = std::unexpected(std::error_code());

  for (const auto& p : proxies) {
    auto r = p->wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, zezid_version_line(f.older) + "\n");
  }
  EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), old);
  EXPECT_FALSE(fs::exists(journal_of(*h)));
  EXPECT_EQ(strays(*h), std::vector<std::string>());
}

// A proxy whose project's nightly is not installed yet, in a fresh home: it
// installs it on demand, then runs `zezid --version`; `env` is added.
RunResult proxy_installing(const Fixture& f, std::map<std::string, std::optional<std::string>> env) {
  ToolchainHome h;
  write_file(h.work / "zarn-toolchain.toml", "[toolchain]\nchannel = \"nightly\"\n");
  env["MORVEL_DIST_SERVER"] = f.tree.server();
  env["CI"] = "1";
  env["MORVEL_CONCURRENT_DOWNLOADS"] = "1";
  RunResult r = h.run_proxy("zezid", {"--version"}, env);
  if (r.exit_code == 0 || r.exit_code == 128 + SIGINT || r.exit_code == 128 + SIGTERM) {
    EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(h)), f.clean) << "the install did not stand";
  }
  return r;
}

// A signal that comes once the on-demand install has committed (at its
// last step, found by killing installs until one runs through) cannot stop
// the install any more, but it still stops the proxy before the tool runs,
// with the shell's status for the signal; the toolchain stays installed.
// The last test point a run reaches (the commit's, in a change): the last
// one at which a SIGKILL raised there ends the run. 0 when none is found.
int last_test_point(const std::function<RunResult(const std::string& signal_at)>& run) {
  auto killed_at = [&](int point) { return run(signal_at(point, SIGKILL)).exit_code == 128 + SIGKILL; };
  int last_killed = 1, first_through = 64;
  if (!killed_at(last_killed)) return 0;
  while (killed_at(first_through)) {
    last_killed = first_through;
    first_through *= 2;
    if (first_through >= 100000) return 0;
  }
  while (first_through - last_killed > 1) {
    const int mid = (last_killed + first_through) / 2;
    (killed_at(mid) ? last_killed : first_through) = mid;
  }
  return last_killed;
}

TEST(InterruptExe, ASignalAfterAnOnDemandInstallCommittedStopsTheProxy) {
  Fixture f;
  const int last_killed = last_test_point([&](const std::string& at) {
    return proxy_installing(f, {{"MORVEL_TEST_ONLY_SIGNAL_AT", at}});
  });
  ASSERT_NE(last_killed, 0) << "the install never runs through";
  for (const auto& [sig, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    auto r = proxy_installing(f, {{"MORVEL_TEST_ONLY_SIGNAL_AT", signal_at(last_killed, sig)}});
    EXPECT_EQ(r.exit_code, 128 + sig) << r.err;
    EXPECT_EQ(r.out, "") << "the tool ran";
    EXPECT_NE(r.err.find(fmt::format("error: interrupted by {}\n", name)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("rolling back"), std::string::npos) << r.err;
  }
}

// A signal that comes once a component change has committed (at its last
// step) stops nothing: the command says the change was made and succeeds,
// and the change stands as an uninterrupted run leaves it.
TEST(InterruptExe, ASignalAfterAComponentChangeCommittedLetsTheCommandSucceed) {
  Fixture f;
  const std::vector<std::vector<std::string>> changes = {
      ADD_SRC, {"component", "remove", "zarn-docs", "--toolchain", "nightly"}};
  for (const auto& args : changes) {
    SCOPED_TRACE(args[1]);
    auto uninterrupted = f.new_copy();
    ASSERT_EQ(f.run(*uninterrupted, args).exit_code, 0);
    const auto changed = dist::test::snapshot(Fixture::toolchain(*uninterrupted));
    const int commit = last_test_point([&](const std::string& at) {
      auto h = f.new_copy();
      return f.run(*h, args, {{"MORVEL_TEST_ONLY_SIGNAL_AT", at}});
    });
    ASSERT_NE(commit, 0) << "the change never runs through";
    for (const auto& [sig, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
      SCOPED_TRACE(name);
      auto h = f.new_copy();
      auto r = f.run(*h, args, {{"MORVEL_TEST_ONLY_SIGNAL_AT", signal_at(commit, sig)}});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_NE(r.err.find(fmt::format("info: {} came too late to stop the change: it was made\n", name)),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("rolling back"), std::string::npos) << r.err;
      EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), changed);
    }
  }
}

// An interrupted change that cannot be undone (a modified record's path is
// now a folder with files) fails the command that meets it, with the
// reason; its journal and backup stay for a later run.
TEST(InterruptExe, AChangeThatCannotBeUndoneFailsTheCommandThatMeetsIt) {
  Fixture f;
  auto h = f.new_copy();
  const fs::path config = Fixture::toolchain(*h) / "lib/zarnlib" / std::string(dist::Config::FILE_NAME);
  // Where a change keeps its backups: a journal naming any other place is damaged.
  const fs::path backup = h->morvel / "tmp" / "config-backup";
  fs::create_directories(backup.parent_path());
  fs::copy_file(config, backup);
  {
    dist::component::Journal journal(Fixture::toolchain(*h));
    ASSERT_TRUE(journal.write({dist::component::StepKind::FileModified, fs::relative(config, Fixture::toolchain(*h)), backup}));
    journal.keep();
  }
  fs::remove(config);
  write_file(config / "inside", "in the way");

  auto update = f.run(*h, {"update"});
  EXPECT_NE(update.exit_code, 0);
  EXPECT_NE(update.err.find("could not undo an interrupted change"), std::string::npos) << update.err;
  auto proxy = h->run_proxy("zezid", {"--version"}, {{"CI", "1"}});
  EXPECT_NE(proxy.exit_code, 0);
  EXPECT_NE(proxy.err.find("could not undo an interrupted change"), std::string::npos) << proxy.err;
  EXPECT_TRUE(fs::exists(journal_of(*h)));
  EXPECT_TRUE(fs::exists(backup));
  // Both end with the way out, which works.
  const std::string way_out = "help: run `morvel toolchain uninstall " + NIGHTLY +
                              "` to remove the damaged toolchain, then install it again\n";
  EXPECT_TRUE(update.err.ends_with(way_out)) << update.err;
  EXPECT_TRUE(proxy.err.ends_with(way_out)) << proxy.err;
  auto uninstall = f.run(*h, {"toolchain", "uninstall", NIGHTLY});
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
  EXPECT_FALSE(fs::exists(Fixture::toolchain(*h)));
  auto install = f.install(*h);
  EXPECT_EQ(install.exit_code, 0) << install.err;
  EXPECT_EQ(dist::test::snapshot(Fixture::toolchain(*h)), f.clean);
  EXPECT_FALSE(fs::exists(journal_of(*h)));
}

}  // namespace
}  // namespace morvel::test
