// Self update and self uninstall through the executable, against a local
// update root (support/update_root.hpp) and scratch homes: the up-to-date run,
// the hand-over to a new setup program, setup programs whose ".sha256" does
// not vouch for them, every self-update mode through `update` and `check`, the
// release file's variants, a hostile update server on 127.0.0.1, downloads
// stopped by a signal, the uninstall with its guards (every spelling of a
// home, links inside the homes, left-over clean-up copies), and the bulk
// removals of the uninstall and the data upgrade, which take only morvel's
// entries of the morvel home wherever its links lead. Every run is
// read to the end of its output, which comes only when the programs it
// started (the setup program, the clean-up copy) have ended too.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <span>

#include "cli/installer/self_update.hpp"
#include "cli/installer/user_registry.hpp"
#include "platform/file_lock.hpp"
#include "platform/registry.hpp"
#include "process/proxy_tools.hpp"
#include "support/dist_tree.hpp"
#include "support/test_server.hpp"
#include "support/toolchain_home.hpp"
#include "support/update_root.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string HOST(ToolchainHome::HOST);
const std::string NEWER = "99.0.0";
const std::string OLD_EXE = "#!/bin/sh\necho old executable\n";

std::string running() { return std::string(cli::installer::running_version()); }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A brollo home with an installed executable (a small stand-in, so that a
// replaced one shows) and an update root beside it.
struct Installed {
  ToolchainHome h;
  UpdateRoot root{h.scratch / "update-root"};
  fs::path bin = h.brollo / "bin";
  fs::path tmp = h.scratch / "tmp";

  Installed() {
    write_file(bin / "morvel", OLD_EXE);
    fs::permissions(bin / "morvel", fs::perms(0755));
    fs::create_directories(tmp);
  }
  RunOptions options(std::vector<std::string> args, Env extra = {}) const {
    Env env = {{"MORVEL_UPDATE_ROOT", root.url()}, {"TMPDIR", tmp.string()}};
    for (auto& [k, v] : extra) env[k] = v;
    RunOptions opts = h.options(std::move(args), env);
    opts.arg0 = "morvel";
    return opts;
  }
  RunResult morvel(std::vector<std::string> args, Env extra = {}) const {
    return run_program(morvel_exe(), options(std::move(args), std::move(extra)));
  }
  // `morvel self update` started, to be held at the test seam `point` on the
  // lock file `hold`.
  std::unique_ptr<RunningProgram> start_held(const std::string& point, const fs::path& hold) const {
    auto opts = options({"self", "update"}, {{"MORVEL_TEST_ONLY_HOLD_AT", point + " " + hold.string()}});
    opts.time_limit = HANG_LIMIT;
    return std::make_unique<RunningProgram>(morvel_exe(), opts);
  }
  bool replaced() const { return read_file(bin / "morvel") == read_file(morvel_exe()); }
  bool has_setup() const { return fs::exists(fs::symlink_status(bin / "morvel-init")); }
  std::optional<std::string> display_version() const {
    auto v = platform::registry::Store(h.home / platform::registry::STORE_FILE_NAME)
                 .get_text(cli::installer::UNINSTALL_KEY, "DisplayVersion");
    if (!v) return std::nullopt;
    return *v;
  }
  bool tmp_empty() const { return fs::is_empty(tmp); }
};

TEST(SelfUpdateExe, UpToDateRefreshesProxiesAndDownloadsNothing) {
  Installed i;
  i.root.release(running());
  // Nothing published under archive/: a download attempt would fail.
  write_file(i.bin / "morvel-init", "left over from an earlier update");

  auto r = i.morvel({"self", "update"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "morvel unchanged - " + running())) << r.out;
  EXPECT_TRUE(r.err.starts_with("info: checking for self-update (current version: " + running() + ")\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "downloading")) << r.err;
  EXPECT_FALSE(i.has_setup());
  EXPECT_TRUE(read_file(i.bin / "morvel") == OLD_EXE) << "bin/morvel is not the old executable";
  for (auto tool : PROXY_TOOLS) EXPECT_TRUE(fs::equivalent(i.bin / tool, i.bin / "morvel")) << tool;
  EXPECT_TRUE(i.tmp_empty());

  // The step of `update` says nothing on standard output about morvel.
  fs::remove(i.bin / "zezid");
  auto step = i.morvel({"update"});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  EXPECT_FALSE(contains(step.out, "morvel")) << step.out;
  EXPECT_TRUE(fs::equivalent(i.bin / "zezid", i.bin / "morvel"));
}

TEST(SelfUpdateExe, NewVersionIsHandedOverAndInstalled) {
  const std::vector<std::vector<std::string>> commands = {{"self", "update"}, {"update"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    Installed i;
    i.root.release(NEWER);
    i.root.publish(NEWER, HOST);

    auto r = i.morvel(command);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "info: downloading self-update (new version: " + NEWER + ")\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "error")) << r.err;
    // The `self update` command shows what it hands over to; the step does not.
    EXPECT_EQ(contains(r.out, "morvel updated - " + running() + " (from " + running() + ")"), command.size() == 2)
        << r.out;
    // The setup program has ended too (its output is closed): it is installed.
    EXPECT_TRUE(i.replaced());
    EXPECT_EQ(i.display_version(), running());
    EXPECT_TRUE(i.tmp_empty());
    ASSERT_TRUE(i.has_setup());
    EXPECT_EQ(i.morvel({"show", "home"}).exit_code, 0);
    EXPECT_FALSE(i.has_setup());
  }
}

TEST(SelfUpdateExe, SetupProgramNotVouchedForByItsHashIsNeverRun) {
  struct Case {
    std::string name;
    std::optional<std::string> companion;  // none: no ".sha256" at all
    std::string error;
  };
  const Case cases[] = {
      {"no companion", std::nullopt, "morvel-init.sha256"},
      {"another file's hash", std::string(64, 'a') + "  morvel-init\n", "checksum failed"},
      {"not a hash", "morvel-init is fine, trust me\n", "does not begin with a SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed i;
    i.root.release(NEWER);
    const fs::path setup = i.root.publish(NEWER, HOST);
    if (c.companion) write_file(setup.string() + ".sha256", *c.companion);
    else fs::remove(setup.string() + ".sha256");

    auto r = i.morvel({"self", "update"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_FALSE(i.has_setup());
    EXPECT_TRUE(read_file(i.bin / "morvel") == OLD_EXE) << "bin/morvel is not the old executable";
    EXPECT_EQ(i.display_version(), std::nullopt);
  }
}

TEST(SelfUpdateExe, EachModeThroughUpdateAndCheck) {
  struct Case {
    std::string name;
    std::string mode;  // the auto_self_update setting; empty: none
    Env env;
    std::vector<std::string> args;
    int exit_code;
    std::string out_line;  // the manager's check line, or "" for none
    bool replaced;
  };
  const std::string newer_line = "morvel - update available : " + running() + " -> " + NEWER + "\n";
  const Case cases[] = {
      {"check, enable", "", {}, {"check"}, 100, newer_line, false},
      {"check, check-only", "check-only", {}, {"check"}, 100, newer_line, false},
      {"check, disable", "disable", {}, {"check"}, 0, "", false},
      {"check on CI", "", {{"CI", "true"}}, {"check"}, 0, "", false},
      {"check on CI with MORVEL_CI", "", {{"CI", "true"}, {"MORVEL_CI", "1"}}, {"check"}, 100, newer_line, false},
      {"check, empty CI", "", {{"CI", ""}}, {"check"}, 100, newer_line, false},
      {"check --no-self-update", "", {}, {"check", "--no-self-update"}, 0, "", false},
      {"update, check-only", "check-only", {}, {"update"}, 0, newer_line, false},
      {"update, check-only, --no-self-update", "check-only", {}, {"update", "--no-self-update"}, 0, newer_line, false},
      {"update, disable", "disable", {}, {"update"}, 0, "", false},
      {"update on CI", "", {{"CI", "1"}}, {"update"}, 0, "", false},
      {"update, enable, --no-self-update", "enable", {}, {"update", "--no-self-update"}, 0, "", false},
      {"update, enable", "enable", {}, {"update"}, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed i;
    if (!c.mode.empty()) i.h.settings("auto_self_update = \"" + c.mode + "\"\n");
    i.root.release(NEWER);
    // Published only where it is to be fetched: a run that tried to fetch it
    // elsewhere fails, and its exit code shows it.
    if (c.replaced) i.root.publish(NEWER, HOST);
    auto r = i.morvel(c.args, c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(contains(r.out, "morvel - "), !c.out_line.empty()) << r.out;
    if (!c.out_line.empty()) {
      EXPECT_TRUE(contains(r.out, c.out_line)) << r.out;
    }
    EXPECT_EQ(i.replaced(), c.replaced);
    EXPECT_EQ(i.has_setup(), c.replaced);
  }

  Installed current;
  current.root.release(running());
  auto r = current.morvel({"check"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "morvel - up to date : " + running() + "\n");

  // No release file: `check` fails before it writes anything of its line.
  Installed unreachable;
  auto failed = unreachable.morvel({"check"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(contains(failed.err, "release-stable.toml")) << failed.err;
}

TEST(SelfUpdateExe, ReleaseFileVersionOverrideAndProbe) {
  struct Case {
    std::string name;
    std::string release;    // the release file; empty: none
    Env env;
    std::string setup;      // a script published as the setup program of NEWER; empty: the executable
    int exit_code;
    std::vector<std::string> in_err;
    bool started;           // the setup program ran (its --self-replace left a mark)
  };
  const std::string known = "schema-version = \"1\"\nversion = \"" + NEWER + "\"\n";
  const Case cases[] = {
      {"another schema", "schema-version = \"2\"\nversion = \"" + NEWER + "\"\n", {}, "", 1,
       {"error: unable to parse morvel release file", "unknown variant `2`, expected `1`"}, false},
      {"no version", "schema-version = \"1\"\n", {}, "", 1, {"missing field `version`"}, false},
      {"MORVEL_VERSION is the running one", "", {{"MORVEL_VERSION", running()}}, "", 0,
       {"info: `MORVEL_VERSION` has been set to `" + running() + "`"}, false},
      {"MORVEL_VERSION names an older one", "", {{"MORVEL_VERSION", "0.1.0"}}, "", 0,
       {"info: downloading self-update (new version: 0.1.0)"}, true},
      {"empty MORVEL_VERSION", known, {{"MORVEL_VERSION", ""}}, "", 0,
       {"info: downloading self-update (new version: " + NEWER + ")"}, true},
      {"root ending in a slash", known, {{"MORVEL_UPDATE_ROOT", "/"}}, "", 0, {}, true},
      {"no version in the probe", known, {}, "#!/bin/sh\n[ \"$1\" = --self-replace ] && : > \"$0.ran\"\necho no digits\n",
       0, {}, true},
      {"probe output not UTF-8", known, {}, "#!/bin/sh\n[ \"$1\" = --self-replace ] && : > \"$0.ran\"\nprintf '\\377\\n'\n",
       1, {"error: failed to get morvel version"}, false},
      // Neither fetched nor looked for: the address would leave archive/.
      {"release file's version climbs out", "schema-version = \"1\"\nversion = \"../../x\"\n", {}, "", 1,
       {"error: unable to parse morvel release file", "invalid version \"../../x\""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed i;
    if (!c.release.empty()) i.root.release_file(c.release);
    std::string version = NEWER;
    if (auto v = c.env.find("MORVEL_VERSION"); v != c.env.end() && v->second && !v->second->empty()) version = *v->second;
    if (c.setup.empty()) {
      i.root.publish(version, HOST);
    } else {
      const fs::path script = i.h.scratch / "setup.sh";
      write_file(script, c.setup);
      i.root.publish(version, HOST, script);
    }
    Env env = c.env;
    if (auto root = env.find("MORVEL_UPDATE_ROOT"); root != env.end()) root->second = i.root.url() + "/";

    auto r = i.morvel({"self", "update"}, env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (const auto& part : c.in_err) EXPECT_TRUE(contains(r.err, part)) << r.err;
    const bool script = !c.setup.empty();
    EXPECT_EQ(script ? fs::exists(i.bin / "morvel-init.ran") : i.replaced(), c.started);
    if (c.name == "no version in the probe") {
      EXPECT_TRUE(contains(r.out, "morvel updated - (unknown) (from " + running() + ")")) << r.out;
      EXPECT_EQ(i.display_version(), "(unknown)");
    }
    if (c.name == "probe output not UTF-8") {
      EXPECT_TRUE(i.has_setup());  // kept, never started
    }
  }
}

// A setup program that fails is a failed update, whatever it printed: the
// `self update` command does not start it, the step of `update` has started
// it already; both end with 1 and name the status.
TEST(SelfUpdateExe, AFailingSetupProgramIsAFailedUpdate) {
  // Each program prints a version first: only how it ends makes it fail.
  struct Case {
    std::string name, last_line, error;
  };
  const Case cases[] = {
      {"exit status", "exit 3", "failed with exit status 3"},
      {"ended by a signal", "kill -TERM $$", "was ended by signal 15"},
  };
  const std::vector<std::vector<std::string>> commands = {{"self", "update"}, {"update"}};
  for (const auto& c : cases) {
    for (const auto& command : commands) {
      SCOPED_TRACE(c.name + ", " + command.front());
      Installed i;
      i.root.release(NEWER);
      const fs::path script = i.h.scratch / "setup.sh";
      write_file(script, "#!/bin/sh\n[ \"$1\" = --self-replace ] && : > \"$0.ran\"\necho morvel-init " + NEWER + "\n" +
                             c.last_line + "\n");
      i.root.publish(NEWER, HOST, script);

      auto r = i.morvel(command);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(contains(r.err, "'" + (i.bin / "morvel-init").string() + " --version' " + c.error)) << r.err;
      EXPECT_FALSE(contains(r.out, "updated")) << r.out;
      EXPECT_EQ(fs::exists(i.bin / "morvel-init.ran"), command.size() == 1);
      EXPECT_EQ(i.display_version(), std::nullopt);
      EXPECT_TRUE(read_file(i.bin / "morvel") == OLD_EXE) << "bin/morvel is not the old executable";
    }
  }
}

// A self update holds its setup program from its creation until the program
// has ended. Held once the program is downloaded, before it is made
// runnable: a tool, a manager command and a second self update started then
// leave it (the second says why it stops), and the update goes on to its
// end. Once both have ended, the next start removes the program.
TEST(SelfUpdateExe, SucceedsWhileToolsAndCommandsStart) {
  Installed i;
  i.root.release(NEWER);
  i.root.publish(NEWER, HOST);
  i.h.link_toolchain("dflt");
  i.h.settings("default_toolchain = \"dflt\"\n");
  const fs::path hold = i.h.scratch / "hold";
  auto held = platform::LockedFile::lock_writers(hold);
  ASSERT_TRUE(held.has_value());
  auto update = i.start_held("setup-downloaded", hold);
  ASSERT_TRUE(update->wait_until_blocked_on({hold})) << "never downloaded the setup program";

  auto tool = i.h.run_proxy("zezid", {});
  EXPECT_EQ(tool.exit_code, 0) << tool.err;
  auto command = i.morvel({"show", "home"});
  EXPECT_EQ(command.exit_code, 0) << command.err;
  auto second = i.morvel({"self", "update"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(contains(second.err, "error: another self update is under way: its setup program '" +
                                       (i.bin / "morvel-init").string() + "' is in use"))
      << second.err;
  EXPECT_TRUE(i.has_setup());

  held = std::unexpected(std::error_code());
  auto r = update->wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(i.replaced());
  EXPECT_EQ(i.display_version(), running());
  EXPECT_EQ(i.morvel({"show", "home"}).exit_code, 0);
  EXPECT_FALSE(i.has_setup());
}

// An uninstall started while a self update is under way, held once its
// setup program has arrived, once it has said "updated" and handed over, and
// (the update itself ended) while the setup program replaces the executable:
// the uninstall waits on the change lock until the setup program is done, and
// then removes everything, the uninstall entry the update wrote included. The
// update ends as it said, never with "nothing is installed".
TEST(SelfUpdateExe, AnUninstallWaitsForTheUpdateUnderWay) {
  for (const std::string point : {"setup-downloaded", "version-probed", "copied"}) {
    SCOPED_TRACE(point);
    Installed i;
    i.root.release(NEWER);
    i.root.publish(NEWER, HOST);
    // The uninstall's clean-up program is a copy of the installed executable.
    fs::copy_file(morvel_exe(), i.bin / "morvel", fs::copy_options::overwrite_existing);
    platform::registry::Store store(i.h.home / platform::registry::STORE_FILE_NAME);
    ASSERT_TRUE(store.set(cli::installer::UNINSTALL_KEY, "DisplayVersion", platform::registry::Value::string("1.0.0")));
    const fs::path hold = i.h.scratch / "hold";
    auto held = platform::LockedFile::lock_writers(hold);
    ASSERT_TRUE(held.has_value());
    auto update = i.start_held(point, hold);
    // The setup program it started holds at "copied", once the update has ended.
    if (point == "copied") {
      ASSERT_TRUE(update->wait_until_ended());
    } else {
      ASSERT_TRUE(update->wait_until_blocked_on({hold})) << "never reached " << point;
    }

    auto uninstall_opts = i.options({"self", "uninstall", "-y"});
    uninstall_opts.time_limit = HANG_LIMIT;
    RunningProgram uninstall(morvel_exe(), uninstall_opts);
    EXPECT_TRUE(uninstall.wait_until_blocked_on({i.h.morvel / ".changes.lock"})) << "the uninstall did not wait";
    held = std::unexpected(std::error_code());
    auto r = update->wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "morvel updated - ")) << r.out;
    EXPECT_FALSE(contains(r.err, "uninstalled")) << r.err;
    auto u = uninstall.wait();
    EXPECT_EQ(u.exit_code, 0) << u.err;
    EXPECT_FALSE(fs::exists(i.h.brollo));
    auto keys = store.read_all();
    ASSERT_TRUE(keys) << keys.error().message();
    EXPECT_FALSE(keys->contains(cli::installer::UNINSTALL_KEY));
  }
}

// A self update started while an uninstall holds its locks waits for it,
// then fails saying so: nothing said to be updated, no setup program made,
// and neither home made again.
TEST(SelfUpdateExe, AnUpdateThatWaitedForAnUninstallSaysSoAndMakesNothing) {
  Installed i;
  i.root.release(NEWER);
  i.root.publish(NEWER, HOST);
  fs::copy_file(morvel_exe(), i.bin / "morvel", fs::copy_options::overwrite_existing);
  const fs::path hold = i.h.scratch / "hold";
  auto held = platform::LockedFile::lock_writers(hold);
  ASSERT_TRUE(held.has_value());
  auto uninstall_opts = i.options({"self", "uninstall", "-y"}, {{"MORVEL_TEST_ONLY_HOLD_AT", "locked " + hold.string()}});
  uninstall_opts.time_limit = HANG_LIMIT;
  RunningProgram uninstall(morvel_exe(), uninstall_opts);
  ASSERT_TRUE(uninstall.wait_until_blocked_on({hold})) << "the uninstall never took its locks";

  auto update_opts = i.options({"self", "update"});
  update_opts.time_limit = HANG_LIMIT;
  RunningProgram update(morvel_exe(), update_opts);
  EXPECT_TRUE(update.wait_until_blocked_on({i.h.morvel / ".changes.lock"})) << "the update did not wait";
  held = std::unexpected(std::error_code());
  auto u = uninstall.wait();
  EXPECT_EQ(u.exit_code, 0) << u.err;
  auto r = update.wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(
      r.err, "error: morvel was uninstalled by another command while it was being updated: nothing is installed\n"))
      << r.err;
  EXPECT_FALSE(contains(r.out, "updated")) << r.out;
  EXPECT_FALSE(fs::exists(i.h.brollo));
  EXPECT_FALSE(fs::exists(i.h.morvel));
}

// An update root on a local server: the release file names NEWER, whose
// setup program has a companion (what it vouches for is never reached here).
struct ServedRoot {
  TestServer server;
  std::string root = server.url("/root");
  std::string release = "schema-version = \"1\"\nversion = \"" + NEWER + "\"\n";
  std::string release_path = "/root/release-stable.toml";
  std::string setup_path = "/root/archive/" + NEWER + "/" + HOST + "/morvel-init";

  ServedRoot() {
    server.put(release_path, release);
    server.put(setup_path + ".sha256", std::string(64, 'a') + "  morvel-init\n");
  }
};

// A server that sends too much, never stops, trickles or redirects in a
// circle gets its own error within the timeouts, and nothing stays behind:
// no temporary folder, no setup program, the installed executable as it was.
TEST(SelfUpdateExe, HostileServerGetsAClearErrorAndLeavesNothing) {
  struct Case {
    std::string name;
    bool on_setup;  // the fault is on the setup program, else on the release file
    Fault fault;
    Env env;
    std::string error;
  };
  ServedRoot served;
  const Case cases[] = {
      {"release file announced huge", false, {Fault::Kind::Huge, 0, 1 << 20}, {}, "is larger than 65536 bytes"},
      {"release file without end", false, {Fault::Kind::Endless}, {}, "is larger than 65536 bytes"},
      // A byte every 200 ms, under the floor of ten a second.
      {"release file trickles", false, {Fault::Kind::Trickle}, {{"MORVEL_DOWNLOAD_TIMEOUT", "1"}}, "too slow"},
      {"release file redirects to itself", false, {Fault::Kind::Redirect, 0, 0, served.server.url(served.release_path)},
       {}, "Maximum (10) redirects followed"},
      {"setup program announced huge", true, {Fault::Kind::Huge, 0, std::size_t{1} << 30}, {},
       "is larger than 536870912 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed i;
    served.server.put(served.release_path, served.release);
    served.server.put(c.on_setup ? served.setup_path : served.release_path, served.release, c.fault);
    Env env = c.env;
    env["MORVEL_UPDATE_ROOT"] = served.root;

    auto r = i.morvel({"self", "update"}, env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_TRUE(i.tmp_empty());
    EXPECT_FALSE(i.has_setup());
    EXPECT_TRUE(read_file(i.bin / "morvel") == OLD_EXE) << "bin/morvel is not the old executable";
  }
}

// Ctrl-C or SIGTERM while the release file or the setup program is on its
// way: the run ends with the signal's status and removes what the transfer
// had made. The server holds the transfer after its first bytes, and the
// signal comes once it holds, when the folder or the file is certainly there.
TEST(SelfUpdateExe, SignalledDownloadLeavesNothing) {
  struct Case {
    std::string name;
    bool on_setup;
    int sig;
  };
  const Case cases[] = {
      {"release file, SIGTERM", false, SIGTERM},
      {"setup program, SIGTERM", true, SIGTERM},
      {"setup program, Ctrl-C", true, SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed i;
    ServedRoot served;
    if (c.on_setup) served.server.put(served.setup_path, std::string(100000, 'x'), {Fault::Kind::Stall, 0, 1000});
    else served.server.put(served.release_path, served.release, {Fault::Kind::Stall, 0, 10});

    RunningProgram run(morvel_exe(), i.options({"self", "update"}, {{"MORVEL_UPDATE_ROOT", served.root}}));
    ASSERT_TRUE(served.server.wait_until_held(1));
    EXPECT_TRUE(c.on_setup ? i.has_setup() : !i.tmp_empty());
    ASSERT_EQ(::kill(run.pid(), c.sig), 0);
    auto r = run.wait();
    EXPECT_EQ(r.exit_code, 128 + c.sig) << r.err;
    EXPECT_TRUE(contains(r.err, "interrupted by SIG")) << r.err;
    EXPECT_TRUE(i.tmp_empty());
    EXPECT_FALSE(i.has_setup());
    EXPECT_TRUE(read_file(i.bin / "morvel") == OLD_EXE) << "bin/morvel is not the old executable";
  }
}

// Ctrl-C or SIGTERM caught once the setup program has arrived, before the
// hand-over: the update stops there with one ending, the signal's, and
// nothing is replaced or said to be updated.
TEST(SelfUpdateExe, ASignalBeforeTheHandOverStopsTheUpdate) {
  for (const auto& [sig, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    Installed i;
    i.root.release(NEWER);
    i.root.publish(NEWER, HOST);
    const fs::path hold = i.h.scratch / "hold";
    auto held = platform::LockedFile::lock_writers(hold);
    ASSERT_TRUE(held.has_value());
    auto update = i.start_held("setup-downloaded", hold);
    ASSERT_TRUE(update->wait_until_blocked_on({hold}));
    ASSERT_EQ(::kill(update->pid(), sig), 0);
    held = std::unexpected(std::error_code());
    auto r = update->wait();
    EXPECT_EQ(r.exit_code, 128 + sig) << r.err;
    EXPECT_TRUE(contains(r.err, fmt::format("error: interrupted by {}\n", name))) << r.err;
    EXPECT_FALSE(contains(r.out, "updated")) << r.out;
    EXPECT_FALSE(i.has_setup());
    EXPECT_TRUE(read_file(i.bin / "morvel") == OLD_EXE) << "bin/morvel is not the old executable";
  }
}

// Under a file-size limit far below the setup program's size (`ulimit -f`,
// in blocks of 512 bytes or more) its download fails like one on a full disk:
// an error, and nothing of it left; the executable stays as it was.
TEST(SelfUpdateExe, AFileSizeLimitFailsTheDownloadAndLeavesNothing) {
  Installed i;
  i.root.release(NEWER);
  i.root.publish(NEWER, HOST);
  ASSERT_GT(fs::file_size(morvel_exe()), 1u << 20);
  RunOptions opts = i.options({"-c", "ulimit -f 64 && exec \"$0\" self update", morvel_exe().string()},
                              {{"MORVEL_FORCE_ARG0", "morvel"}});
  opts.arg0.reset();
  auto r = run_program("/bin/sh", opts);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "File too large (os error 27)")) << r.err;
  EXPECT_FALSE(i.has_setup());
  EXPECT_TRUE(i.tmp_empty());
  EXPECT_TRUE(read_file(i.bin / "morvel") == OLD_EXE) << "bin/morvel is not the old executable";
}

TEST(SelfUpdateExe, AnUpdateRootThatIsNoAddressIsNamedInTheError) {
  Installed i;
  auto r = i.morvel({"self", "update"}, {{"MORVEL_UPDATE_ROOT", "notaurl"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "error: failed to parse url: notaurl/release-stable.toml: relative URL without a base\n")) << r.err;
}

// An installation made by the installer itself, holding one toolchain and
// a few files of the kinds the uninstaller must sweep up.
struct SelfInstalled {
  ToolchainHome h;
  fs::path bin = h.brollo / "bin";
  std::string toolchain = "stable-" + HOST;

  SelfInstalled() {
    auto r = run_morvel("morvel-init", h.options({"-y", "--default-toolchain", "none"}, {}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    h.official_toolchain(toolchain);
    write_file(h.brollo / "registry" / "cache" / "crate.tar", "cached");
    write_file(bin / "brollo-extra", "a tool the user installed through brollo");
    write_file(bin / "ZEZID", "not the proxy's name");
    write_file(h.home / "notes.txt", "the user's own file");
  }
  RunResult uninstall(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                      Env extra = {}) const {
    std::vector<std::string> all = {"self", "uninstall"};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions opts = h.options(all, extra);
    opts.stdin_data = input.value_or("");
    return run_morvel("morvel", opts);
  }
  platform::registry::Store store() const { return platform::registry::Store(h.home / platform::registry::STORE_FILE_NAME); }
  bool path_has_bin() const {
    auto v = store().get_text(cli::installer::ENVIRONMENT_KEY, cli::installer::PATH_VALUE);
    return v && contains(*v, bin.string());
  }
  bool has_uninstall_entry() const { return store().get(cli::installer::UNINSTALL_KEY, "DisplayName").has_value(); }
  bool untouched() const {
    return fs::exists(h.morvel / "toolchains" / toolchain) && fs::exists(bin / "morvel") && fs::exists(bin / "zezid") &&
           fs::exists(bin / "brollo-extra") && path_has_bin() && has_uninstall_entry();
  }
  bool clean_up_copy_left() const {
    for (const auto& e : fs::directory_iterator(h.home))
      if (e.path().filename().string().starts_with("morvel-gc-")) return true;
    return false;
  }
};

TEST(SelfUninstallExe, RemovesEverythingInOrderWithoutAsking) {
  SelfInstalled s;
  ASSERT_TRUE(s.untouched());
  auto r = s.uninstall({"-y"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "info: removing toolchains\n"
                   "info: uninstalling toolchain " + s.toolchain + "\n"
                   "info: toolchain " + s.toolchain + " uninstalled\n"
                   "info: removing morvel home\n"
                   "info: removing brollo home\n"
                   "info: removing morvel binaries\n"
                   "info: morvel is uninstalled\n");
  // The clean-up copy has ended (the output closed): the brollo home and the
  // copy itself are gone.
  EXPECT_FALSE(fs::exists(s.h.morvel));
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.h.brollo)));
  EXPECT_FALSE(s.clean_up_copy_left());
  EXPECT_FALSE(s.path_has_bin());
  EXPECT_FALSE(s.has_uninstall_entry());
  EXPECT_EQ(read_file(s.h.home / "notes.txt"), "the user's own file");
}

TEST(SelfUninstallExe, AsksFirstAndKeepsPathWhenTold) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string answer;
    std::vector<std::string> in_out;
    bool removed;
    bool entries_kept;
  };
  const Case cases[] = {
      {"declined", {}, "n\n",
       {"Thanks for hacking in Zarn!",
        "This will uninstall all Zarn toolchains and data, and remove the Brollo\nhome directory with everything in "
        "it, your own files there included:\n\n  $HOME/.brollo\n\n",
        "The PATH value of the user settings store will no longer name\n$HOME/.brollo/bin. If your shell's start-up "
        "file adds it to PATH,\nremove it there yourself.\n",
        "Continue? (y/N)"},
       false, true},
      {"no answer", {}, "", {"Continue? (y/N)"}, false, true},
      {"agreed, path kept", {"--no-modify-path"}, "y\n",
       {"your own files there included:\n\n  $HOME/.brollo\n\nYour PATH environment variable will not be "
        "touched.\n"},
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfInstalled s;
    auto r = s.uninstall(c.args, c.answer);
    for (const auto& part : c.in_out) EXPECT_TRUE(contains(r.out, part)) << r.out;
    if (c.removed) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_FALSE(fs::exists(fs::symlink_status(s.h.brollo)));
      EXPECT_FALSE(fs::exists(s.h.morvel));
    } else {
      EXPECT_TRUE(s.untouched()) << r.err;
    }
    EXPECT_EQ(s.path_has_bin(), c.entries_kept);
    EXPECT_EQ(s.has_uninstall_entry(), c.entries_kept);
  }
}

TEST(SelfUninstallExe, RefusesHomesThatHoldTheUsersFiles) {
  struct Case {
    std::string name;
    std::string variable;
    std::string why;
  };
  const Case cases[] = {
      {"morvel home is the user's home", "MORVEL_HOME", "your home folder"},
      {"brollo home holds the user's home", "BROLLO_HOME", "a folder that holds your home folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfInstalled s;
    const fs::path home = c.variable == "MORVEL_HOME" ? s.h.home : s.h.scratch.path();
    // The wrong brollo home looks installed, so only the guard stands between
    // the run and the scratch folder.
    if (c.variable == "BROLLO_HOME") {
      fs::create_directories(home / "bin");
      fs::copy_file(s.bin / "morvel", home / "bin" / "morvel");
    }
    auto r = s.uninstall({"-y"}, std::nullopt, {{c.variable, home.string()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "error: refusing to delete '" + home.string() + "'")) << r.err;
    EXPECT_TRUE(contains(r.err, c.why)) << r.err;
    EXPECT_FALSE(contains(r.err, "removing")) << r.err;
    EXPECT_TRUE(s.untouched());
    EXPECT_EQ(read_file(s.h.home / "notes.txt"), "the user's own file");
  }
}

// Through a linked brollo home, a linked bin folder, or both, only morvel's
// files go: the executable and the proxies that are links to it or the same
// file (a hard link here); then each link, then each folder it named once
// nothing else is left in it. The user's own tools under a proxy's name (the
// installer kept them) and whatever else is there stay, named in one warning
// where they really are.
TEST(SelfUninstallExe, ThroughLinkedFoldersOnlyMorvelsFilesGoThenTheLinks) {
  struct Layout {
    std::string name;
    bool home_linked;
    bool bin_linked;
  };
  const Layout layouts[] = {{"linked home", true, false}, {"linked bin", false, true}, {"linked home and bin", true, true}};
  const std::set<std::string> users_tools = {"zarn-analyzer", "brollo-fmt"};
  for (const auto& layout : layouts) {
    for (const bool users_files : {true, false}) {
      SCOPED_TRACE(layout.name + (users_files ? ", with the user's files" : ", only morvel's files"));
      SelfInstalled s;
      fs::remove(s.bin / "zezid");
      fs::create_hard_link(s.bin / "morvel", s.bin / "zezid");
      if (users_files) {
        for (const auto& tool : users_tools) {
          fs::remove(s.bin / tool);
          write_file(s.bin / tool, "the user's own " + tool);
        }
      } else {
        fs::remove_all(s.h.brollo / "registry");
        for (const char* name : {"brollo-extra", "ZEZID"}) fs::remove(s.bin / name);
      }
      fs::path data_home = s.h.brollo, data_bin = s.bin;
      if (layout.bin_linked) {
        data_bin = s.h.scratch / "data-bin";
        fs::rename(s.bin, data_bin);
        fs::create_directory_symlink(data_bin, s.bin);
      }
      if (layout.home_linked) {
        data_home = s.h.scratch / "data-brollo";
        fs::rename(s.h.brollo, data_home);
        fs::create_directory_symlink(data_home, s.h.brollo);
        if (!layout.bin_linked) data_bin = data_home / "bin";
        // Asked first, it says what goes.
        auto asked = s.uninstall({}, "n\n");
        EXPECT_TRUE(contains(asked.out, "and remove morvel and\nits tool proxies from the Brollo home directory, a "
                                        "link to another folder\n(what else it holds stays):\n\n  $HOME/.brollo\n"))
            << asked.out;
        EXPECT_TRUE(fs::exists(s.bin / "morvel"));
      }
      auto r = s.uninstall({"-y"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(contains(r.err, "info: morvel is uninstalled\n")) << r.err;
      EXPECT_FALSE(fs::exists(fs::symlink_status(s.h.brollo)));
      EXPECT_FALSE(s.clean_up_copy_left());
      if (!users_files) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(data_bin)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(data_home)));
        EXPECT_FALSE(contains(r.err, "warn:")) << r.err;
        continue;
      }
      std::set<std::string> kept = {"brollo-extra", "ZEZID"};
      kept.insert(users_tools.begin(), users_tools.end());
      std::set<std::string> left;
      for (const auto& e : fs::directory_iterator(data_bin)) left.insert(e.path().filename().string());
      EXPECT_EQ(left, kept);
      auto content = [](const fs::path& p) {
        return fs::is_regular_file(fs::symlink_status(p)) ? read_file(p) : std::string("(no file)");
      };
      EXPECT_EQ(content(data_bin / "brollo-extra"), "a tool the user installed through brollo");
      EXPECT_EQ(content(data_bin / "ZEZID"), "not the proxy's name");
      for (const auto& tool : users_tools) EXPECT_EQ(content(data_bin / tool), "the user's own " + tool);
      std::set<std::string> named;
      for (const auto& name : kept) named.insert((data_bin / name).string());
      if (layout.home_linked) {
        EXPECT_EQ(content(data_home / "registry" / "cache" / "crate.tar"), "cached");
        // A linked bin folder goes as a link.
        EXPECT_EQ(fs::exists(fs::symlink_status(data_home / "bin")), !layout.bin_linked);
        named.insert((data_home / "registry").string());
      }
      std::string want;
      for (const auto& n : named) want += (want.empty() ? "'" : ", '") + n + "'";
      EXPECT_TRUE(contains(r.err, "warn: left in place, as morvel did not make them: " + want + "\n")) << r.err;
      EXPECT_EQ(r.err.find("warn:"), r.err.rfind("warn:")) << r.err;
    }
  }
}

// A morvel home inside a brollo home that goes whole: what the user keeps
// in it goes with the brollo home, and the warning says so; what a link of
// the morvel home leads to outside stays, named as left in place.
TEST(SelfUninstallExe, WhatAMorvelHomeInsideTheBrolloHomeKeepsGoesWithIt) {
  SelfInstalled s;
  const fs::path morvel = s.h.brollo / "morvel-data";
  fs::rename(s.h.morvel, morvel);
  const fs::path outside = s.h.scratch / "data-toolchains";
  fs::rename(morvel / "toolchains", outside);
  fs::create_directory_symlink(outside, morvel / "toolchains");
  write_file(morvel / "notes.txt", "the user's notes");
  write_file(outside / "project.zn", "the user's project");
  auto r = s.uninstall({"-y"}, std::nullopt, {{"MORVEL_HOME", morvel.string()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "warn: left in place, as morvel did not make them: '" + (outside / "project.zn").string() +
                                  "'\nwarn: to be removed with the brollo home '" + s.h.brollo.string() +
                                  "', though morvel did not make them: '" + (morvel / "notes.txt").string() + "'\n"))
      << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.h.brollo)));
  EXPECT_FALSE(fs::exists(outside / s.toolchain));
  EXPECT_EQ(read_file(outside / "project.zn"), "the user's project");
}

// Entries of the toolchains folder named like install locks that are not
// files (a FIFO, a link to one, a folder) are not locks: the uninstall
// neither opens nor waits on them, and leaves them, as it leaves whatever
// else it did not make. A FIFO opened for writing would block for ever, so
// the run has a short time limit.
TEST(SelfUninstallExe, SpecialFilesNamedLikeLocksNeitherBlockNorGo) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to a FIFO",
       [](const fs::path& p) {
         // In the user's home, beside the morvel home.
         const fs::path fifo = p.parent_path().parent_path().parent_path() / "fifo";
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, p);
       }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfInstalled s;
    const fs::path planted = s.h.morvel / "toolchains" / (".beta-" + HOST + ".lock");
    c.make(planted);
    RunOptions opts = s.h.options({"self", "uninstall", "-y"}, {});
    opts.stdin_data = "";
    opts.time_limit = std::chrono::seconds(30);
    auto r = run_morvel("morvel", opts);
    EXPECT_FALSE(r.timed_out) << "blocked on the planted entry; stderr so far:\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));
    EXPECT_FALSE(fs::exists(s.h.morvel / "toolchains" / s.toolchain));
    EXPECT_TRUE(contains(r.err, "left in place, as morvel did not make them: '" + planted.string() + "'")) << r.err;
  }
}

// Every entry below `root`, links not followed: its kind and its content or
// link target, byte for byte. Top-level names in `skip` are left out.
std::map<std::string, std::string> tree(const fs::path& root, const std::set<std::string>& skip = {}) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(root);
    if (skip.contains(rel.begin()->string())) {
      it.disable_recursion_pending();
      continue;
    }
    const auto st = it->symlink_status();
    if (fs::is_symlink(st)) out[rel.string()] = "link to " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st)) out[rel.string()] = "folder";
    else out[rel.string()] = "file: " + read_file(it->path());
  }
  return out;
}

// The names beginning with "morvel-gc-" in `dir`.
std::set<std::string> clean_up_names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("morvel-gc-")) out.insert(e.path().filename().string());
  return out;
}

// Each spelling that reaches the user's home (or a folder holding it), given
// to each home variable: refused before anything is asked or removed, and the
// whole scratch tree (the user's home, a file beside it, the links) is byte
// for byte as it was.
TEST(SelfUninstallExe, RefusesEverySpellingOfTheUsersHome) {
  SelfInstalled s;
  const fs::path scratch = s.h.scratch.path();
  const fs::path home = s.h.home;
  write_file(home / "projects" / "work.txt", "the user's work");
  write_file(scratch / "sibling.txt", "a file beside the user's home");
  // With an executable in its bin folder the user's home looks installed, so
  // only the guard stands between a BROLLO_HOME run and the user's files. A
  // refused run starts nothing: small stand-ins do, and keep the snapshots
  // quick to read.
  for (const fs::path& dir : {s.h.brollo, home, scratch}) write_file(dir / "bin" / "morvel", OLD_EXE);
  fs::create_directory_symlink(home, scratch / "home-link");
  fs::create_directory_symlink(scratch / "home-link", scratch / "link-link");
  fs::create_directory_symlink(scratch, scratch / "holder-link");
  fs::create_directories(scratch / "elsewhere");
  fs::create_directory_symlink(home / "projects", scratch / "elsewhere" / "projects-link");
  const std::string h = home.string(), l = (scratch / "home-link").string(), ll = (scratch / "link-link").string();
  const std::string yours = "it is your home folder", holder = "it is a folder that holds your home folder";
  struct Case {
    std::string name, spelled, why;
  };
  const Case cases[] = {
      {"plain", h, yours},
      {"trailing slash", h + "/", yours},
      {"two slashes", h + "//", yours},
      {"a dot", h + "/.", yours},
      {"a folder and dots", h + "/projects/..", yours},
      {"relative", "../../../home", yours},
      {"relative with a slash", "../../../home/", yours},
      {"link", l, yours},
      {"link with a slash", l + "/", yours},
      {"link with two slashes", l + "//", yours},
      {"link with a dot", l + "/.", yours},
      {"a link's parent by dots", (scratch / "elsewhere" / "projects-link").string() + "/..", yours},
      {"link to a link", ll, yours},
      {"link to a link with a slash", ll + "/", yours},
      {"holder", scratch.string(), holder},
      {"holder by dots", h + "/..", holder},
      {"holder through a link", (scratch / "holder-link").string() + "/", holder},
  };
  const auto before = tree(scratch);
  for (const std::string variable : {"MORVEL_HOME", "BROLLO_HOME"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(variable + ": " + c.name);
      auto r = s.uninstall({"-y"}, std::nullopt, {{variable, c.spelled}});
      // A relative home is taken from the working folder, and shown so.
      const std::string shown = c.spelled.starts_with("/") ? c.spelled : (s.h.work / c.spelled).string();
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(contains(r.err, "error: refusing to delete '" + shown + "' as the " +
                                      (variable == "MORVEL_HOME" ? "morvel" : "brollo") + " home: " + c.why))
          << r.err;
      EXPECT_FALSE(contains(r.err, "removing")) << r.err;
      EXPECT_EQ(tree(scratch), before);
    }
  }
}

// Each spelling of the real homes: a folder is removed whole, a link as a
// link; what a linked brollo home points to loses only the executable and
// the proxies, a linked morvel home's folder goes once emptied of morvel's
// entries. The rest of
// the user's home and a file beside it are byte for byte as they were.
TEST(SelfUninstallExe, EverySpellingOfAHomeRemovesItAndNothingElse) {
  struct Case {
    std::string name;
    // Of the home's folder, which holds the folder `inner`.
    std::function<std::string(const fs::path& home, const std::string& inner)> spell;
  };
  const Case folders[] = {
      {"plain", [](const fs::path& p, const std::string&) { return p.string(); }},
      {"trailing slash", [](const fs::path& p, const std::string&) { return p.string() + "/"; }},
      {"two slashes", [](const fs::path& p, const std::string&) { return p.string() + "//"; }},
      {"a dot", [](const fs::path& p, const std::string&) { return p.string() + "/."; }},
      {"a folder and dots", [](const fs::path& p, const std::string& inner) { return p.string() + "/" + inner + "/.."; }},
      {"relative", [](const fs::path& p, const std::string&) { return "../../../home/" + p.filename().string(); }},
  };
  // Spellings of a link at scratch/<name>-link to the home moved to
  // scratch/data-<name>.
  const Case links[] = {
      {"link", [](const fs::path& l, const std::string&) { return l.string(); }},
      {"link with a slash", [](const fs::path& l, const std::string&) { return l.string() + "/"; }},
      {"link with two slashes", [](const fs::path& l, const std::string&) { return l.string() + "//"; }},
      {"link with a dot", [](const fs::path& l, const std::string&) { return l.string() + "/."; }},
      {"link to a link", [](const fs::path& l, const std::string&) { return l.string() + "-2"; }},
  };
  const std::set<std::string> homes_and_store = {".morvel", ".brollo",
                                                 std::string(platform::registry::STORE_FILE_NAME)};
  for (const std::string variable : {"MORVEL_HOME", "BROLLO_HOME"}) {
    const bool morvel = variable == "MORVEL_HOME";
    for (const bool linked : {false, true}) {
      for (const auto& c : linked ? std::span<const Case>(links) : std::span<const Case>(folders)) {
        SCOPED_TRACE(variable + ": " + c.name);
        SelfInstalled s;
        const fs::path scratch = s.h.scratch.path();
        const fs::path real = morvel ? s.h.morvel : s.h.brollo;
        write_file(scratch / "sibling.txt", "a file beside the user's home");
        const fs::path link = scratch / (real.filename().string() + "-link");
        fs::path home = real;  // the home's own entry
        fs::path data = real;  // where its content is
        if (linked) {
          data = scratch / ("data-" + real.filename().string());
          fs::rename(real, data);
          fs::create_directory_symlink(data, link);
          fs::create_directory_symlink(link, link.string() + "-2");
          home = c.name == "link to a link" ? fs::path(link.string() + "-2") : link;
        }
        const auto content = tree(data);
        const auto user_before = tree(s.h.home, homes_and_store);
        const std::string sibling = read_file(scratch / "sibling.txt");

        auto r = s.uninstall({"-y"}, std::nullopt,
                             {{variable, c.spell(linked ? link : real, morvel ? "toolchains" : "bin")}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "info: morvel is uninstalled")) << r.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
        if (linked && morvel) {
          EXPECT_FALSE(fs::exists(data));
        } else if (linked) {
          // Only the executable and the proxies went from the folder it named.
          auto left = content;
          std::erase_if(left, [](const auto& entry) {
            const std::string& rel = entry.first;
            auto named = [&](std::string_view tool) { return rel == "bin/" + std::string(tool); };
            return named("morvel") || std::any_of(PROXY_TOOLS.begin(), PROXY_TOOLS.end(), named) ||
                   std::any_of(EXTRA_PROXY_TOOLS.begin(), EXTRA_PROXY_TOOLS.end(), named);
          });
          ASSERT_NE(left.size(), content.size());
          EXPECT_TRUE(tree(data) == left) << "the user's files in the linked brollo home changed";
        }
        // The other home, a folder at its default place, is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(morvel ? s.h.brollo : s.h.morvel)));
        EXPECT_EQ(tree(s.h.home, homes_and_store), user_before);
        EXPECT_EQ(read_file(scratch / "sibling.txt"), sibling);
        EXPECT_TRUE(clean_up_names(s.h.home).empty());
        EXPECT_TRUE(clean_up_names(scratch).empty());
      }
    }
  }
}

// A morvel home that holds the brollo home would take the executable the
// last step copies: refused before anything is removed.
TEST(SelfUninstallExe, RefusesAMorvelHomeHoldingTheBrolloHome) {
  SelfInstalled s;
  const fs::path holder = s.h.scratch / "apps";
  fs::create_directories(holder);
  fs::rename(s.h.brollo, holder / "brollo");
  const auto before = tree(s.h.scratch.path());
  for (const fs::path& morvel : {holder, holder / "brollo", holder / "brollo" / "bin"}) {
    SCOPED_TRACE(morvel.string());
    auto r = s.uninstall({"-y"}, std::nullopt,
                         {{"MORVEL_HOME", morvel.string()}, {"BROLLO_HOME", (holder / "brollo").string()}});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "error: refusing to delete '" + morvel.string() +
                                    "' as the morvel home: it holds the brollo home"))
        << r.err;
    EXPECT_EQ(tree(s.h.scratch.path()), before);
  }
}

// An uninstall killed while it copied its clean-up program leaves the copy
// beside the brollo home (the user's home here); the next uninstall, or the
// next installation, removes it, and only what is ours: regular files named
// exactly as the copies are, holding the executable's bytes (whole, cut
// short, or none yet), that no running process holds. A file of the user's
// under such a name stays, whatever else it holds.
TEST(SelfUninstallExe, LeftOverCleanUpCopiesGoWithTheNextRun) {
  const std::string exe = read_file(morvel_exe());
  for (const std::string road : {"uninstall", "installer"}) {
    SCOPED_TRACE(road);
    SelfInstalled s;
    const fs::path dir = s.h.home;  // beside the brollo home
    const std::map<std::string, std::string> left_over = {{"morvel-gc-1a2b3c", exe},
                                                          {"morvel-gc-0", exe},
                                                          {"morvel-gc-ffffffff", exe.substr(0, 1 << 20)},
                                                          {"morvel-gc-2", ""}};
    // Named as copies are, but none is a copy of this executable.
    const std::map<std::string, std::string> users = {{"morvel-gc-1", "the user's own file"},
                                                      {"morvel-gc-3", "\x7f" "ELF, not ours"},
                                                      {"morvel-gc-4", exe + "and more"},
                                                      {"morvel-gc-5", exe.substr(0, 1 << 20) + "and more"}};
    for (const auto& [name, content] : left_over) write_file(dir / name, content);
    for (const auto& [name, content] : users) write_file(dir / name, content);
    const std::set<std::string> not_ours = {"morvel-gc-01",     "morvel-gc-ABC", "morvel-gc-123456789",
                                            "morvel-gc-12.txt", "morvel-gc-",    "morvel-gc-x1",
                                            "morvel-gc-notes"};
    for (const auto& name : not_ours) write_file(dir / name, exe);
    fs::create_symlink(dir / "notes.txt", dir / "morvel-gc-beef");
    fs::create_directories(dir / "morvel-gc-dead" / "inside");
    // Copies still in use: their processes hold them, one still empty.
    write_file(dir / "morvel-gc-cafe", exe);
    auto held = platform::open_held(dir / "morvel-gc-cafe");
    ASSERT_TRUE(held) << held.error().message();
    write_file(dir / "morvel-gc-face", "");
    auto being_written = platform::open_held(dir / "morvel-gc-face");
    ASSERT_TRUE(being_written) << being_written.error().message();

    RunResult r;
    if (road == "uninstall") {
      r = s.uninstall({"-y"});
    } else {
      r = run_morvel("morvel-init", s.h.options({"-y", "--default-toolchain", "none"}, {}));
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> kept = not_ours;
    kept.insert({"morvel-gc-beef", "morvel-gc-dead", "morvel-gc-cafe", "morvel-gc-face"});
    for (const auto& [name, content] : users) kept.insert(name);
    EXPECT_EQ(clean_up_names(dir), kept);
    // Compared whole but not printed: a failure would show megabytes.
    for (const auto& [name, content] : users) EXPECT_TRUE(read_file(dir / name) == content) << name;
    for (const auto& name : not_ours) EXPECT_TRUE(read_file(dir / name) == exe) << name;
    EXPECT_EQ(read_file(dir / "notes.txt"), "the user's own file");
    EXPECT_TRUE(fs::is_symlink(dir / "morvel-gc-beef"));
    EXPECT_TRUE(fs::exists(dir / "morvel-gc-dead" / "inside"));
    EXPECT_TRUE(read_file(dir / "morvel-gc-cafe") == exe);
  }
}

// Every entry below `root` (links not followed) that is neither one of the
// files in `kept` nor a folder holding one; nothing for a missing root.
std::vector<std::string> entries_besides(const fs::path& root, const std::set<fs::path>& kept) {
  std::vector<std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const bool holds = std::any_of(kept.begin(), kept.end(), [&](const fs::path& k) {
      return k == e.path() || k.string().starts_with(e.path().string() + "/");
    });
    if (!holds) out.push_back(e.path().lexically_relative(root).string());
  }
  return out;
}

// The bulk removals (the uninstall, the data upgrade) after a real install,
// with the kinds of entries killed runs leave, in a plain home and with the
// home or one of its folders linked to a folder elsewhere: morvel's entries
// go wherever the links lead, what the user keeps there stays and is named
// in one warning, and a folder left empty goes with its link.
TEST(BulkRemovalExe, TakesOnlyMorvelsEntriesWhereverTheFoldersAre) {
  struct Layout {
    std::string name;
    std::string linked;  // the home's entry that becomes a link: "" none, "." the home
  };
  const Layout layouts[] = {{"plain home", ""},
                            {"linked home", "."},
                            {"linked toolchains", "toolchains"},
                            {"linked update hashes", "update-hashes"}};
  const std::string nightly = "nightly-" + HOST, stable = "stable-" + HOST;
  const std::string hash(64, 'a'), token(16, 't'), item(16, 'i');
  // What runs that were killed leave behind, besides what the install leaves.
  const std::vector<std::string> morvels = {
      "toolchains/.beta-" + HOST + ".journal", "toolchains/.beta-" + HOST + ".lock", "update-hashes/" + stable,
      "downloads/" + hash + ".partial",        "downloads/" + hash + ".lock",        "tmp/" + token + ".owner",
      "tmp/" + token + "-" + item + "_dir/piece", "tmp/" + token + "-" + item + "_file.toml", "fallback/brollo",
      "settings.toml.lock"};
  // The user's, some named much like morvel's.
  const std::vector<std::string> users = {"settings.toml.orig",          "toolchains/project/main.zn",
                                          "toolchains/.project.lock",    "toolchains/" + stable + ".tar",
                                          "toolchains/.project.new-link",
                                          "update-hashes/README",        "downloads/" + hash + ".iso",
                                          "tmp/" + token + "-notes.txt"};
  for (const std::string command : {"uninstall", "upgrade-data"}) {
    for (const auto& layout : layouts) {
      for (const bool with_user_files : {false, true}) {
        SCOPED_TRACE(command + ", " + layout.name + (with_user_files ? ", with the user's files" : ""));
        SelfInstalled s;
        DistTree dist{s.h.scratch / "dist", mock_tool_exe()};
        dist.publish(standard_channel("nightly", "2024-05-06", "1.82.0"));
        auto installed = s.h.run_manager({"toolchain", "install", "nightly", "--profile", "minimal"},
                                         {{"MORVEL_DIST_SERVER", dist.server()}, {"CI", "1"}});
        ASSERT_EQ(installed.exit_code, 0) << installed.err;
        ASSERT_TRUE(fs::exists(s.h.morvel / "toolchains" / ("." + nightly + ".lock")));
        const fs::path build = s.h.link_toolchain("mine");
        const auto build_before = tree(build);
        // Lock files are empty: nothing is written to one.
        for (const auto& rel : morvels) write_file(s.h.morvel / rel, rel.ends_with(".lock") ? "" : "morvel's");
        // The new link a `toolchain link` killed before renaming it over the
        // old one leaves, here to a folder that is no toolchain: it goes as a
        // link, and what it leads to stays.
        const fs::path half_linked = s.h.scratch / "half-linked";
        write_file(half_linked / "notes.txt", "kept");
        fs::create_directory_symlink(half_linked, s.h.morvel / "toolchains" / ".mine.new-link");

        fs::path data;  // where the linked entry's content now is
        if (!layout.linked.empty()) {
          const fs::path entry = layout.linked == "." ? s.h.morvel : s.h.morvel / layout.linked;
          data = s.h.scratch / ("data-" + entry.filename().string());
          fs::rename(entry, data);
          fs::create_directory_symlink(data, entry);
        }
        std::set<fs::path> kept;      // where the user's files really are
        std::set<std::string> named;  // the entries the warning names: in the home or its folders
        for (const auto& rel : with_user_files ? users : std::vector<std::string>{}) {
          write_file(s.h.morvel / rel, "the user's: " + rel);
          kept.insert(fs::canonical((s.h.morvel / rel).parent_path()) / fs::path(rel).filename());
          const fs::path first = *fs::path(rel).begin();
          const bool in_folder = first != fs::path(rel);
          if (command == "uninstall" || first == "toolchains" || first == "update-hashes")
            named.insert((in_folder ? fs::canonical(s.h.morvel / first) / *std::next(fs::path(rel).begin())
                                    : fs::canonical(s.h.morvel) / first)
                             .string());
        }
        if (with_user_files) {
          // A link of the user's to a folder that is no toolchain.
          write_file(s.h.scratch / "user-docs" / "index.md", "the user's docs");
          fs::create_directory_symlink(s.h.scratch / "user-docs", s.h.morvel / "toolchains" / "docs");
          const fs::path link = fs::canonical(s.h.morvel / "toolchains") / "docs";
          kept.insert(link);
          named.insert(link.string());
        }
        const fs::path home = layout.linked == "." ? data : s.h.morvel;

        RunResult r;
        if (command == "uninstall") {
          r = s.uninstall({"-y"});
          EXPECT_EQ(r.exit_code, 0) << r.err;
          EXPECT_TRUE(contains(r.err, "info: uninstalling toolchain " + nightly + "\n")) << r.err;
          EXPECT_EQ(entries_besides(home, kept), std::vector<std::string>{});
          EXPECT_EQ(entries_besides(data, kept), std::vector<std::string>{});
          if (!with_user_files) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(s.h.morvel)));
            EXPECT_FALSE(fs::exists(data));
          }
        } else {
          const std::string settings = read_file(home / "settings.toml");
          const auto at = settings.find("version = \"12\"");
          ASSERT_NE(at, std::string::npos) << settings;
          write_file(home / "settings.toml", settings.substr(0, at) + "version = \"2\"" + settings.substr(at + 14));
          r = s.h.run_manager({"self", "upgrade-data"});
          EXPECT_EQ(r.exit_code, 0) << r.err;
          EXPECT_TRUE(contains(read_file(home / "settings.toml"), "version = \"12\"\n"));
          for (const std::string folder : {"toolchains", "update-hashes"}) {
            EXPECT_TRUE(fs::is_directory(s.h.morvel / folder));
            EXPECT_EQ(entries_besides(fs::canonical(s.h.morvel / folder), kept), std::vector<std::string>{});
          }
          // The rest of the home is not the upgrade's.
          EXPECT_EQ(read_file(s.h.morvel / "fallback" / "brollo"), "morvel's");
        }
        for (const auto& k : kept)
          EXPECT_TRUE(fs::is_symlink(k) || (fs::is_regular_file(k) && contains(read_file(k), "the user's: "))) << k;
        EXPECT_EQ(tree(build), build_before);
        EXPECT_EQ(read_file(half_linked / "notes.txt"), "kept");
        // One warning names every entry left, each where it really is.
        const std::string warning = "warn: left in place, as morvel did not make them: ";
        const auto at = r.err.find(warning);
        if (named.empty()) {
          EXPECT_EQ(at, std::string::npos) << r.err;
        } else if (at == std::string::npos) {
          ADD_FAILURE() << "no warning names what was left: " << r.err;
        } else {
          EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
          std::string want;
          for (const auto& n : named) want += (want.empty() ? "'" : ", '") + n + "'";
          EXPECT_EQ(r.err.substr(at + warning.size(), r.err.find('\n', at) - at - warning.size()), want);
        }
      }
    }
  }
}

// HOME set elsewhere, or unset: the home the user database records for the
// account (a scratch password file here) is the user's all the same, and
// refused as either home before anything is removed.
TEST(SelfUninstallExe, RefusesTheAccountsHomeWhateverHomeSays) {
  SelfInstalled s;
  const fs::path scratch = s.h.scratch.path();
  const fs::path account = s.h.home;
  const fs::path passwd = scratch / "passwd";
  write_file(passwd, "me:x:" + std::to_string(::getuid()) + ":0::" + account.string() + ":/bin/sh\n");
  // Installed-looking as a brollo home, so only the guard stands in the way;
  // the real brollo home lies outside it, so that nothing else holds a
  // morvel home there back.
  write_file(account / "bin" / "morvel", OLD_EXE);
  fs::rename(s.h.brollo, scratch / "brollo");
  fs::create_directories(scratch / "elsewhere");
  const std::optional<std::string> homes[] = {(scratch / "elsewhere").string(), std::nullopt};
  const auto before = tree(scratch);
  for (const std::string variable : {"MORVEL_HOME", "BROLLO_HOME"}) {
    for (const auto& home : homes) {
      SCOPED_TRACE(variable + ", HOME " + home.value_or("unset"));
      // The PATH entry is kept: the store lies in whatever HOME names.
      Env env = {{"HOME", home}, {"BROLLO_HOME", (scratch / "brollo").string()}, {"MORVEL_TEST_ONLY_PASSWD", passwd.string()}};
      env[variable] = account.string();
      auto r = s.uninstall({"-y", "--no-modify-path"}, std::nullopt, env);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(contains(r.err, "error: refusing to delete '" + account.string() + "' as the " +
                                      (variable == "MORVEL_HOME" ? "morvel" : "brollo") +
                                      " home: it is your home folder"))
          << r.err;
      EXPECT_TRUE(tree(scratch) == before);
    }
  }
}

// A user settings store that cannot be read is found before anything is
// removed: the uninstall stops with the store's error, and everything stays.
TEST(SelfUninstallExe, AnUnreadableStoreStopsItBeforeAnythingIsRemoved) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string cause;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      // A stand-in for a device: nothing here may reach a file of the system.
      {"a link to a special file",
       [](const fs::path& p) {
         const fs::path fifo = p.string() + ".fifo";
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, p);
       },
       "not a regular file"},
      {"a link loop", [](const fs::path& p) { fs::create_symlink(p, p); }, "Too many levels of symbolic links"},
      {"not a store", [](const fs::path& p) { write_file(p, "[[[ not a store\n"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfInstalled s;
    const fs::path store = s.store().file();
    fs::remove(store);
    c.make(store);
    auto r = s.uninstall({"-y"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "error: could not read the user settings store '" + store.string() + "': " + c.cause))
        << r.err;
    EXPECT_FALSE(contains(r.err, "removing")) << r.err;
    EXPECT_TRUE(fs::exists(s.h.morvel / "toolchains" / s.toolchain));
    for (const char* kept : {"bin/morvel", "bin/zezid", "bin/brollo-extra", "registry/cache/crate.tar"})
      EXPECT_TRUE(fs::exists(s.h.brollo / kept)) << kept;
  }
}

TEST(SelfUninstallExe, NotInstalledChangesNothing) {
  ToolchainHome h;
  h.official_toolchain("stable-" + HOST);
  RunOptions opts = h.options({"self", "uninstall"}, {});
  opts.stdin_data = "y\n";
  auto r = run_morvel("morvel", opts);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "error: morvel is not installed at '" + h.brollo.string() + "'")) << r.err;
  EXPECT_TRUE(fs::exists(h.morvel / "toolchains" / ("stable-" + HOST)));
}

}  // namespace
}  // namespace morvel::test
