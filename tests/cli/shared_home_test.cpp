// Commands run side by side in one home. `update` ends by clearing the
// download cache and the temporary area, while another command may be at
// work in them: that command is held at a chosen step (the archive fetched,
// or unpacked) through MORVEL_TEST_ONLY_HOLD_AT while the update runs to its
// end, then let go. Both must end as they do one after the other. What a
// killed process left goes with the next change, except the backups its
// journal names, which the recovery of its change needs.
//
// Every run has a generous time limit (HANG_LIMIT): a hang fails the test. A
// held run is seen waiting in /proc/locks, never timed.
#include <algorithm>
#include <csignal>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/manager_names.hpp"
#include "platform/file_lock.hpp"
#include "support/dist_tree.hpp"
#include "unit/distribution/dist_support.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string DATED = "stable-2024-05-02-" + HOST;

// `stable` and the same release by its date, installed in every home; the
// server then offers a newer `stable`, so that `update` has work to do.
struct Fixture {
  ScratchDir scratch;
  DistTree tree{scratch / "tree", mock_tool_exe()};
  DistChannel first = standard_channel("stable", "2024-05-02", "1.80.0");
  // The dated release built again: an update of the dated toolchain.
  DistChannel rebuilt = standard_channel("stable", "2024-05-02", "1.80.1");

  Fixture() { tree.publish(first); }

  RunOptions options(const ToolchainHome& h, std::vector<std::string> args, Env extra = {}) const {
    extra["MORVEL_DIST_SERVER"] = tree.server();
    extra["CI"] = "1";  // no self update: morvel itself is not installed here
    // Components are recorded in the order their archives arrive; the
    // comparisons want one order.
    extra["MORVEL_CONCURRENT_DOWNLOADS"] = "1";
    RunOptions opts = h.options(std::move(args), extra);
    opts.arg0 = "morvel";
    opts.time_limit = HANG_LIMIT;
    return opts;
  }
  RunResult morvel(const ToolchainHome& h, std::vector<std::string> args, Env extra = {}) const {
    return run_program(morvel_exe(), options(h, std::move(args), std::move(extra)));
  }
  std::unique_ptr<RunningProgram> start(const ToolchainHome& h, std::vector<std::string> args, Env extra) const {
    return std::make_unique<RunningProgram>(morvel_exe(), options(h, std::move(args), std::move(extra)));
  }
  void publish_newer_stable() { tree.publish(standard_channel("stable", "2024-05-09", "1.81.0")); }
  void publish_rebuilt_dated() { tree.publish(rebuilt, DistTree::Publish{.as_current = false}); }
};

std::map<std::string, std::string> toolchain(const ToolchainHome& h, const std::string& name) {
  return dist::test::snapshot(h.morvel / "toolchains" / name);
}

void expect_ran(const RunResult& r) {
  EXPECT_FALSE(r.timed_out) << "hung; stderr so far:\n" << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The names in a folder, sorted: none when it is missing.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
const std::vector<std::string> NOTHING;

// The backups the journal of `name`'s interrupted change names.
std::vector<fs::path> journal_backups(const ToolchainHome& h, const std::string& name) {
  std::vector<fs::path> out;
  std::istringstream lines(read_file(h.morvel / "toolchains" / ("." + name + ".journal")));
  for (std::string line; std::getline(lines, line);) {
    auto last_tab = line.rfind('\t');
    if (last_tab != std::string::npos && last_tab + 1 < line.size()) out.emplace_back(line.substr(last_tab + 1));
  }
  return out;
}

struct Case {
  std::string name;
  bool dated_installed;                  // before the other command runs
  std::function<void(Fixture&)> publish;  // what the server offers it
  std::vector<std::string> other;
  std::string hold;                      // where it is held
  bool other_fails = false;              // and rolls back
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BesideUpdate : public ::testing::TestWithParam<Case> {};

TEST_P(BesideUpdate, BothEndAsWhenRunOneAfterTheOther) {
  const Case& c = GetParam();
  Fixture f;
  ToolchainHome clean, shared;
  for (const ToolchainHome* h : {&clean, &shared}) {
    expect_ran(f.morvel(*h, {"toolchain", "install", "stable"}));
    if (c.dated_installed) expect_ran(f.morvel(*h, {"toolchain", "install", "stable-2024-05-02"}));
  }
  f.publish_newer_stable();
  if (c.publish) c.publish(f);
  const auto dated_before = toolchain(shared, DATED);

  // One after the other.
  RunResult alone = f.morvel(clean, c.other);
  EXPECT_EQ(alone.exit_code, c.other_fails ? 1 : 0) << alone.err;
  expect_ran(f.morvel(clean, {"update"}));

  // Side by side: the other command held while the update runs.
  const fs::path hold = shared.scratch / "hold";
  auto held = platform::LockedFile::lock_writers(hold);
  ASSERT_TRUE(held.has_value());
  auto other = f.start(shared, c.other, {{"MORVEL_TEST_ONLY_HOLD_AT", c.hold + " " + hold.string()}});
  ASSERT_TRUE(other->wait_until_blocked_on({hold})) << "never reached '" << c.hold << "'";
  RunResult update = f.morvel(shared, {"update"});
  expect_ran(update);
  held = std::unexpected(std::error_code());
  RunResult beside = other->wait();
  EXPECT_FALSE(beside.timed_out);
  EXPECT_EQ(beside.exit_code, c.other_fails ? 1 : 0) << beside.err;

  EXPECT_EQ(toolchain(shared, STABLE), toolchain(clean, STABLE));
  EXPECT_EQ(toolchain(shared, DATED), c.other_fails ? dated_before : toolchain(clean, DATED));
  EXPECT_TRUE(holds_nothing(shared.morvel / "tmp"));
  // A failed change keeps its archives for the next attempt.
  if (!c.other_fails) {
    EXPECT_TRUE(holds_nothing(shared.morvel / "downloads"));
  }
}

const std::vector<std::string> ADD_SRC = {"component", "add", "zarn-src", "--toolchain", "stable-2024-05-02"};
const std::vector<std::string> UPDATE_DATED = {"update", "stable-2024-05-02"};

INSTANTIATE_TEST_SUITE_P(
    EveryChange, BesideUpdate,
    ::testing::Values(
        // Its archive is in the cache and not read yet.
        Case{"ComponentAddFetched", true, nullptr, ADD_SRC, "fetched"},
        // Its archive is unpacked in a temporary folder and not installed yet.
        Case{"ComponentAddUnpacked", true, nullptr, ADD_SRC, "unpacked"},
        Case{"FirstInstall", false, nullptr, {"toolchain", "install", "stable-2024-05-02"}, "unpacked"},
        // Its old components are backups in the temporary area by then.
        Case{"UpdateOfAnotherToolchain", true, [](Fixture& f) { f.publish_rebuilt_dated(); }, UPDATE_DATED,
             "unpacked"},
        // The last archive is missing: the update rolls back from its
        // backups after the clean-up ran. (Held at the first archive, with
        // one download at a time, it fetches nothing else meanwhile.)
        Case{"FailedUpdateOfAnotherToolchain", true,
             [](Fixture& f) {
               f.publish_rebuilt_dated();
               for (auto c : {Compression::GZip, Compression::XZ, Compression::ZStd})
                 fs::remove(f.tree.archive(f.rebuilt, "zezid", HOST, c));
             },
             UPDATE_DATED, "fetched", true}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// A change killed half-way leaves its journal and backups; an `update` that
// does not touch that toolchain clears the temporary area but keeps every
// backup the journal names, and the next change of the toolchain recovers
// and completes it.
TEST(SharedHome, BackupsOfAnInterruptedChangeOutliveTheCleanUp) {
  Fixture f;
  ToolchainHome h, clean;
  for (const ToolchainHome* home : {&h, &clean}) {
    expect_ran(f.morvel(*home, {"toolchain", "install", "stable"}));
    expect_ran(f.morvel(*home, {"toolchain", "install", "stable-2024-05-02"}));
  }
  f.publish_rebuilt_dated();
  expect_ran(f.morvel(clean, UPDATE_DATED));

  // Killed among the removals of the old components.
  RunResult killed = f.morvel(h, UPDATE_DATED, {{"MORVEL_TEST_ONLY_SIGNAL_AT", "6 " + std::to_string(SIGKILL)}});
  ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
  const auto backups = journal_backups(h, DATED);
  ASSERT_FALSE(backups.empty());

  expect_ran(f.morvel(h, {"update"}));
  for (const auto& b : backups) EXPECT_TRUE(fs::exists(b)) << b;

  RunResult repaired = f.morvel(h, UPDATE_DATED);
  expect_ran(repaired);
  EXPECT_NE(repaired.err.find("rolling back an interrupted change"), std::string::npos) << repaired.err;
  EXPECT_EQ(toolchain(h, DATED), toolchain(clean, DATED));
  EXPECT_TRUE(holds_nothing(h.morvel / "tmp"));
}

// An install killed with an archive unpacked leaves its temporary folder;
// the next change of any toolchain clears it.
TEST(SharedHome, TheNextChangeClearsWhatAKilledInstallLeft) {
  Fixture f;
  ToolchainHome h;
  expect_ran(f.morvel(h, {"toolchain", "install", "stable"}));
  const fs::path hold = h.scratch / "hold";
  auto held = platform::LockedFile::lock_writers(hold);
  ASSERT_TRUE(held.has_value());
  auto install = f.start(h, {"toolchain", "install", "stable-2024-05-02"},
                         {{"MORVEL_TEST_ONLY_HOLD_AT", "unpacked " + hold.string()}});
  ASSERT_TRUE(install->wait_until_blocked_on({hold}));
  ASSERT_EQ(::kill(install->pid(), SIGKILL), 0);
  EXPECT_EQ(install->wait().exit_code, 128 + SIGKILL);
  ASSERT_FALSE(holds_nothing(h.morvel / "tmp"));

  expect_ran(f.morvel(h, {"component", "add", "zarn-src", "--toolchain", "stable"}));
  EXPECT_TRUE(holds_nothing(h.morvel / "tmp"));
}

// Morvel installed by its installer in `h`, with `stable` from the server;
// the user settings store is left alone unless `modify_path`.
void install_morvel_and_stable(const Fixture& f, const ToolchainHome& h, bool modify_path = false) {
  std::vector<std::string> args = {"-y", "--default-toolchain", "none"};
  if (!modify_path) args.push_back("--no-modify-path");
  RunOptions init = h.options(args, {});
  init.time_limit = HANG_LIMIT;
  expect_ran(run_morvel("morvel-init", init));
  expect_ran(f.morvel(h, {"toolchain", "install", "stable"}));
}

const std::string NIGHTLY = "nightly-" + HOST;
const std::vector<std::string> UNINSTALL = {"self", "uninstall", "-y", "--no-modify-path"};
const std::vector<std::string> UPGRADE_DATA = {"self", "upgrade-data"};

// The home's lock that changes hold shared and bulk removals exclusively.
fs::path change_lock(const ToolchainHome& h) { return h.morvel / ".changes.lock"; }

// Marks the home's data as of the old layout, which `self upgrade-data`
// empties of toolchains.
void make_data_old(const ToolchainHome& h) {
  const fs::path file = h.morvel / "settings.toml";
  std::string settings = read_file(file);
  const auto at = settings.find("version = \"12\"");
  ASSERT_NE(at, std::string::npos) << settings;
  write_file(file, settings.replace(at, 14, "version = \"2\""));
}

// What a bulk removal leaves once it has run to its end: no morvel home
// and no brollo home after the uninstall; no toolchain, no update hash and
// the current data version after the upgrade.
void expect_removed_all(const ToolchainHome& h, const std::vector<std::string>& removal) {
  if (removal[1] == "uninstall") {
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.morvel)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.brollo)));
    return;
  }
  EXPECT_EQ(names_in(h.morvel / "toolchains"), NOTHING);
  EXPECT_EQ(names_in(h.morvel / "update-hashes"), NOTHING);
  EXPECT_TRUE(contains(read_file(h.morvel / "settings.toml"), "version = \"12\"\n"));
}

// A bulk removal started while a change is held in the middle of its work
// (an update of an installed toolchain, or the first install of one that
// has no lock file yet) waits for the change, removing nothing meanwhile;
// once the change has ended, or was killed, it removes everything and
// nothing is made again.
TEST(SharedHome, BulkRemovalsWaitForTheChangesUnderWay) {
  struct Case {
    std::string name;
    std::vector<std::string> removal;
    std::vector<std::string> change;
    std::string point;
    bool killed = false;
  };
  const std::vector<std::string> update = {"update"}, first_install = {"toolchain", "install", "nightly"};
  const Case cases[] = {
      {"uninstall beside an update, fetched", UNINSTALL, update, "fetched"},
      {"uninstall beside an update, unpacked", UNINSTALL, update, "unpacked"},
      {"uninstall beside a first install", UNINSTALL, first_install, "unpacked"},
      {"uninstall beside a first install killed", UNINSTALL, first_install, "unpacked", true},
      {"upgrade beside an update", UPGRADE_DATA, update, "unpacked"},
      {"upgrade beside an update killed", UPGRADE_DATA, update, "unpacked", true},
      {"upgrade beside a first install", UPGRADE_DATA, first_install, "fetched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ToolchainHome h;
    install_morvel_and_stable(f, h);
    f.publish_newer_stable();
    f.tree.publish(standard_channel("nightly", "2024-05-06", "1.82.0"));
    const fs::path hold = h.scratch / "hold";
    auto held = platform::LockedFile::lock_writers(hold);
    ASSERT_TRUE(held.has_value());
    auto change = f.start(h, c.change, {{"MORVEL_TEST_ONLY_HOLD_AT", c.point + " " + hold.string()}});
    ASSERT_TRUE(change->wait_until_blocked_on({hold})) << "never reached '" << c.point << "'";
    if (c.removal == UPGRADE_DATA) make_data_old(h);
    auto removal = f.start(h, c.removal, {});
    EXPECT_TRUE(removal->wait_until_blocked_on({change_lock(h)}));
    // Nothing is removed while it waits.
    EXPECT_TRUE(fs::exists(h.brollo / "bin" / "morvel"));
    EXPECT_TRUE(fs::exists(h.morvel / "toolchains" / STABLE));

    if (c.killed) {
      ASSERT_EQ(::kill(change->pid(), SIGKILL), 0);
      EXPECT_EQ(change->wait().exit_code, 128 + SIGKILL);
    } else {
      held = std::unexpected(std::error_code());
      expect_ran(change->wait());
    }
    RunResult removed = removal->wait();
    expect_ran(removed);
    if (c.removal == UNINSTALL) {
      EXPECT_TRUE(contains(removed.err, "info: morvel is uninstalled")) << removed.err;
    }
    expect_removed_all(h, c.removal);
  }
}

// A bulk removal takes every lock it needs before it removes anything: the
// user settings store's (an installer holds it while it changes PATH) for
// the uninstall, the settings file's for the upgrade. One held elsewhere is
// waited for with everything in place; one that cannot be taken (something
// else at its name) fails the command with nothing removed.
TEST(SharedHome, BulkRemovalsTakeTheirLocksBeforeRemovingAnything) {
  enum class At { Held, Folder, Fifo };
  struct Case {
    std::string name;
    std::vector<std::string> removal;
    std::string lock;  // in the user's home folder
    At at;
  };
  const std::vector<std::string> uninstall = {"self", "uninstall", "-y"};
  const std::string store_lock = ".user-registry.toml.lock", settings_lock = ".morvel/settings.toml.lock";
  const Case cases[] = {
      {"uninstall, store lock held", uninstall, store_lock, At::Held},
      {"uninstall, a folder at the store lock", uninstall, store_lock, At::Folder},
      {"uninstall, a FIFO at the store lock", uninstall, store_lock, At::Fifo},
      {"upgrade, settings lock held", UPGRADE_DATA, settings_lock, At::Held},
      {"upgrade, a folder at the settings lock", UPGRADE_DATA, settings_lock, At::Folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ToolchainHome h;
    const bool uninstalling = c.removal == uninstall;
    install_morvel_and_stable(f, h, uninstalling);
    if (!uninstalling) make_data_old(h);
    const fs::path store = h.home / ".user-registry.toml", lock = h.home / c.lock;
    auto text = [](const fs::path& file) { return fs::exists(file) ? read_file(file) : "(missing)"; };
    const auto stable = toolchain(h, STABLE);
    const std::string settings = text(h.morvel / "settings.toml"), store_text = text(store);
    auto expect_nothing_removed = [&] {
      EXPECT_EQ(toolchain(h, STABLE), stable);
      EXPECT_EQ(text(h.morvel / "settings.toml"), settings);
      EXPECT_TRUE(fs::exists(h.brollo / "bin" / "morvel"));
      EXPECT_EQ(text(store), store_text);
    };
    if (uninstalling) {
      ASSERT_TRUE(contains(store_text, (h.brollo / "bin").string())) << store_text;
    }

    if (c.at == At::Held) {
      auto held = platform::LockedFile::lock_writers(lock);
      ASSERT_TRUE(held.has_value());
      auto removal = f.start(h, c.removal, {});
      ASSERT_TRUE(removal->wait_until_blocked_on({lock}));
      expect_nothing_removed();
      held = std::unexpected(std::error_code());
      expect_ran(removal->wait());
      expect_removed_all(h, c.removal);
      continue;
    }
    fs::remove(lock);
    if (c.at == At::Folder) fs::create_directory(lock);
    else ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    RunResult failed = f.morvel(h, c.removal);
    EXPECT_FALSE(failed.timed_out);
    EXPECT_EQ(failed.exit_code, 1) << failed.err;
    expect_nothing_removed();
  }
}

// A change that waited for the home's change lock while `self uninstall`
// held it finds the home gone: it fails with an error saying so, and makes
// nothing again, neither for that toolchain nor for the next one it would
// change; a first install, an on-demand install and a default set to a new
// toolchain alike, and also where a file of the user's keeps the home's
// folder in place. An uninstall killed while it holds the lock lets the
// change run as if it had not been there.
TEST(SharedHome, AChangeThatWaitedForSelfUninstallFindsNoHome) {
  struct Case {
    std::string name;
    std::string role;
    std::vector<std::string> args;
    std::string toolchain;  // the first one it changes
    bool uninstall_killed = false;
    bool user_file = false;  // in the morvel home, which then stays
  };
  const Case cases[] = {
      // Stable comes first in the update's order, then nightly.
      {"update", "morvel", {"update"}, STABLE},
      {"first install", "morvel", {"toolchain", "install", "nightly"}, NIGHTLY},
      {"component added to a new toolchain", "morvel", {"component", "add", "zarn-src", "--toolchain", "nightly"},
       NIGHTLY},
      {"new default", "morvel", {"default", "nightly"}, NIGHTLY},
      {"proxy installing on demand", "zezid", {"+nightly", "--version"}, NIGHTLY},
      {"first install, uninstall killed", "morvel", {"toolchain", "install", "nightly"}, NIGHTLY, true},
      {"first install, a user's file in the home", "morvel", {"toolchain", "install", "nightly"}, NIGHTLY, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ToolchainHome h;
    install_morvel_and_stable(f, h);
    if (c.user_file) write_file(h.morvel / "notes.txt", "mine");
    f.tree.publish(standard_channel("nightly", "2024-05-06", "1.82.0"));
    if (c.args == std::vector<std::string>{"update"}) {
      expect_ran(f.morvel(h, {"toolchain", "install", "nightly"}));
      f.publish_newer_stable();
      f.tree.publish(standard_channel("nightly", "2024-05-07", "1.82.0"));
    }
    const fs::path hold = h.scratch / "hold";
    auto held = platform::LockedFile::lock_writers(hold);
    ASSERT_TRUE(held.has_value());
    auto uninstall = f.start(h, UNINSTALL, {{"MORVEL_TEST_ONLY_HOLD_AT", "locked " + hold.string()}});
    ASSERT_TRUE(uninstall->wait_until_blocked_on({hold}));
    RunOptions opts = f.options(h, c.args);
    opts.arg0 = c.role;
    RunningProgram change(morvel_exe(), opts);
    EXPECT_TRUE(change.wait_until_blocked_on({change_lock(h)}));

    if (c.uninstall_killed) {
      ASSERT_EQ(::kill(uninstall->pid(), SIGKILL), 0);
      EXPECT_EQ(uninstall->wait().exit_code, 128 + SIGKILL);
      expect_ran(change.wait());
      EXPECT_TRUE(fs::exists(h.morvel / "toolchains" / c.toolchain / "bin" / "zezid"));
      EXPECT_TRUE(fs::exists(h.brollo / "bin" / "morvel"));
      continue;
    }
    held = std::unexpected(std::error_code());
    expect_ran(uninstall->wait());
    RunResult late = change.wait();
    EXPECT_FALSE(late.timed_out);
    EXPECT_EQ(late.exit_code, 1) << late.err;
    EXPECT_TRUE(contains(late.err, "error: '" + (h.morvel / "toolchains").string() +
                                       "' was removed while waiting for the install lock of '" + c.toolchain + "'"))
        << late.err;
    if (c.user_file) {
      EXPECT_EQ(names_in(h.morvel), std::vector<std::string>{"notes.txt"}) << late.err;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(h.morvel))) << late.err;
    }
  }
}

// A failed update ends as any other: the archives it fetched leave the
// cache, lock files and all, and the temporary area is left empty.
TEST(SharedHome, AFailedUpdateLeavesNothingBehind) {
  Fixture f;
  ToolchainHome h;
  expect_ran(f.morvel(h, {"toolchain", "install", "stable"}));
  const auto before = toolchain(h, STABLE);
  DistChannel newer = standard_channel("stable", "2024-05-09", "1.81.0");
  f.tree.publish(newer);
  // The last archive: the others are fetched first.
  for (auto c : {Compression::GZip, Compression::XZ, Compression::ZStd})
    fs::remove(f.tree.archive(newer, "zezid", HOST, c));

  RunResult r = f.morvel(h, {"update"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(toolchain(h, STABLE), before);
  EXPECT_EQ(names_in(h.morvel / "downloads"), NOTHING);
  EXPECT_EQ(names_in(h.morvel / "tmp"), NOTHING);
}

// A change killed at any step leaves its journal, backups, temporary items
// and archives; the next command that takes the toolchain's install lock
// undoes the change and clears all of it.
TEST(SharedHome, TheCommandThatRepairsAKilledChangeLeavesNothingBehind) {
  struct Case {
    std::string name;
    std::vector<std::string> next;
  };
  const Case nexts[] = {
      {"component add", {"component", "add", "zarn-docs", "--toolchain", "stable"}},
      {"target add", {"target", "add", "wasm32-unknown-unknown", "--toolchain", "stable"}},
      {"uninstall", {"toolchain", "uninstall", "stable"}},
  };
  Fixture f;
  for (const auto& next : nexts) {
    for (int point : {1, 3, 6}) {
      SCOPED_TRACE(next.name + " after a kill at step " + std::to_string(point));
      ToolchainHome h;
      expect_ran(f.morvel(h, {"toolchain", "install", "stable"}));
      RunResult killed = f.morvel(h, {"component", "add", "zarn-src", "--toolchain", "stable"},
                                  {{"MORVEL_TEST_ONLY_SIGNAL_AT", std::to_string(point) + " " + std::to_string(SIGKILL)}});
      ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
      ASSERT_NE(names_in(h.morvel / "tmp"), NOTHING);
      ASSERT_NE(names_in(h.morvel / "downloads"), NOTHING);

      RunResult repaired = f.morvel(h, next.next);
      expect_ran(repaired);
      EXPECT_NE(repaired.err.find("rolling back an interrupted change"), std::string::npos) << repaired.err;
      EXPECT_EQ(names_in(h.morvel / "tmp"), NOTHING);
      EXPECT_EQ(names_in(h.morvel / "downloads"), NOTHING);
    }
  }
}

}  // namespace
}  // namespace morvel::test
