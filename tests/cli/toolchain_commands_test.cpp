// `toolchain list`, `toolchain link`, `default`, `run`, `which` and
// `toolchain uninstall` through the real executable in a scratch home.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "cli/manager_names.hpp"
#include "platform/file_lock.hpp"
#include "support/dist_tree.hpp"
#include "support/toolchain_home.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;

// Pins colour off so list output compares as plain text.
const std::map<std::string, std::optional<std::string>> NO_COLOUR = {{"MORVEL_TERM_COLOR", "never"}};

// stable (the default) and nightly installed, "mine" linked to a user folder.
struct ThreeToolchains {
  ToolchainHome h;
  fs::path mine_dir;
  // The settings are written last with only the default, and a later settings() call replaces the
  // whole file; DefaultCommand passes "" to clear it.
  ThreeToolchains() {
    h.official_toolchain(STABLE);
    h.official_toolchain(NIGHTLY);
    mine_dir = h.link_toolchain("mine");
    h.settings("default_toolchain = \"stable\"\n");
  }
};

// Official toolchains show their full names (STABLE, NIGHTLY) while the link keeps its own;
// MORVEL_TOOLCHAIN moves "active" but not "default"; --quiet drops both markers; -v adds each
// folder, and for "mine" that is the link's target, not its place under toolchains.
TEST(ToolchainList, MarksTheDefaultAndTheActiveToolchain) {
  ThreeToolchains t;
  auto& h = t.h;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string want;
  };
  // In colour every name, even one with no marker, is followed by the bold and colour sequences
  // and a reset, so unmarked names carry an empty coloured span.
  const Case cases[] = {
      {"plain", {"toolchain", "list"}, NO_COLOUR, STABLE + " (active, default)\n" + NIGHTLY + "\nmine\n"},
      {"another active", {"toolchain", "list"}, {{"MORVEL_TERM_COLOR", "never"}, {"MORVEL_TOOLCHAIN", "nightly"}},
       STABLE + " (default)\n" + NIGHTLY + " (active)\nmine\n"},
      {"quiet", {"toolchain", "list", "--quiet"}, NO_COLOUR, STABLE + "\n" + NIGHTLY + "\nmine\n"},
      {"verbose", {"toolchain", "list", "-v"}, NO_COLOUR,
       STABLE + " (active, default) " + (h.morvel / "toolchains" / STABLE).string() + "\n" + NIGHTLY + " " +
           (h.morvel / "toolchains" / NIGHTLY).string() + "\nmine " + t.mine_dir.string() + "\n"},
      {"colour", {"toolchain", "list"}, {{"MORVEL_TERM_COLOR", "always"}},
       STABLE + "\x1b[1m\x1b[96m (active, default)\x1b[0m\n" + NIGHTLY + "\x1b[1m\x1b[96m\x1b[0m\nmine\x1b[1m\x1b[96m\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = h.run_manager(c.args, c.env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(ToolchainList, AnEmptyInstallationSaysSoAndWarns) {
  ToolchainHome h;
  // Both flags give the same standard output; the warning and its help go to standard error.
  for (const char* flag : {"--quiet", "--verbose"}) {
    SCOPED_TRACE(flag);
    auto r = h.run_manager({"toolchain", "list", flag});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "no installed toolchains\n");
    EXPECT_TRUE(contains(r.err, "warn: no toolchain installed and no default toolchain set\nhelp: run 'morvel default "
                                "stable' to download the latest stable release of Zarn and set it as your default "
                                "toolchain.\n"))
        << r.err;
  }
  // A default toolchain is enough to silence the warning.
  h.settings("default_toolchain = \"stable\"\n");
  // A default that is set but not installed is enough: standard error is empty.
  EXPECT_EQ(h.run_manager({"toolchain", "list"}).err, "");
}

// The default toolchain is gone (uninstalled) while another is there: the
// list installs it on demand as the active one, and lists it.
TEST(ToolchainList, ListsTheActiveToolchainItInstalledOnDemand) {
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  h.official_toolchain(NIGHTLY);
  h.settings("default_toolchain = \"stable\"\n");
  // Listing starts by resolving the active toolchain, which here installs stable from the tree's
  // server.
  auto r = h.run_manager({"toolchain", "list"},
                         {{"MORVEL_TERM_COLOR", "never"}, {"MORVEL_DIST_SERVER", tree.server()}, {"CI", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The folder proves the install happened during the listing, not only that the name was printed.
  ASSERT_TRUE(fs::is_directory(h.morvel / "toolchains" / STABLE)) << r.err;
  // After the install stable is both active and default; nightly has no marker.
  EXPECT_EQ(r.out, STABLE + " (active, default)\n" + NIGHTLY + "\n");
}

// A link counts whatever it points to: the user sees the broken link that
// is theirs to remove.
TEST(ToolchainList, ListsALinkedToolchainWhoseFolderIsGone) {
  ThreeToolchains t;
  // Only the target folder is removed; the link under toolchains stays, now dangling.
  fs::remove_all(t.mine_dir);
  auto plain = t.h.run_manager({"toolchain", "list"}, NO_COLOUR);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, STABLE + " (active, default)\n" + NIGHTLY + "\nmine\n");
  auto verbose = t.h.run_manager({"toolchain", "list", "--verbose"}, NO_COLOUR);
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  // -v still prints the recorded target, although that folder no longer exists.
  EXPECT_TRUE(verbose.out.ends_with("\nmine " + t.mine_dir.string() + "\n")) << verbose.out;
}

TEST(ToolchainLink, LinksAFolderWithACompilerAndRefusesOthers) {
  ToolchainHome h;
  auto build = h.scratch / "build";
  fs::create_directories(build / "lib");
  install_mock_tool(build, "zezid");
  // Relative to the current folder, and stored as an absolute link.
  auto r = h.run_manager({"toolchain", "link", "dev", "../../../build"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_symlink(h.morvel / "toolchains" / "dev"));
  EXPECT_TRUE(fs::equivalent(h.morvel / "toolchains" / "dev", build));
  // The stored target is absolute, so the link stays valid from any working folder.
  EXPECT_TRUE(fs::read_symlink(h.morvel / "toolchains" / "dev").is_absolute());
  // The linked toolchain is usable at once through run, with the mock compiler's version text.
  EXPECT_EQ(h.run_manager({"run", "dev", "zezid", "--version"}).out, "mock 1.0.0\n");

  struct Case {
    const char* name;
    void (*prepare)(const fs::path&);
    std::string error;
  };
  // The checks run in order lib, bin, bin/zezid, so each case adds only what the one before lacked
  // and expects an error naming the next missing item.
  const Case cases[] = {
      {"no lib", [](const fs::path&) {}, "not a directory: '{}/lib'"},
      {"no bin", [](const fs::path& d) { fs::create_directories(d / "lib"); }, "not a directory: '{}/bin'"},
      {"no compiler",
       [](const fs::path& d) {
         fs::create_directories(d / "lib");
         fs::create_directories(d / "bin");
       },
       "not a file: '{}/bin/zezid'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = h.scratch / c.name;
    fs::create_directories(dir);
    c.prepare(dir);
    auto bad = h.run_manager({"toolchain", "link", "other", dir.string()});
    EXPECT_EQ(bad.exit_code, 1);
    std::string want = c.error;
    // The case's folder replaces the "{}" placeholder, giving the path the error must name.
    want.replace(want.find("{}"), 2, dir.string());
    EXPECT_TRUE(contains(bad.err, want)) << bad.err;
    // symlink_status counts even a dangling link, so this shows no link of any kind was left.
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.morvel / "toolchains" / "other")));
  }
}

// Linking a name again replaces its link in one step: a tool run while the
// new link is made (the command held there) still finds the toolchain.
TEST(ToolchainLink, LinkingANameAgainReplacesItsLinkInOneStep) {
  ToolchainHome h;
  h.link_toolchain("dev");
  auto build = h.scratch / "build";
  fs::create_directories(build / "lib");
  install_mock_tool(build, "zezid");
  const fs::path hold = h.scratch / "hold";
  // The test keeps this lock while the link run, through MORVEL_TEST_ONLY_HOLD_AT, pauses on it at
  // its "link-made" step.
  auto held = platform::LockedFile::lock_writers(hold);
  ASSERT_TRUE(held.has_value());
  RunOptions opts = h.options({"toolchain", "link", "dev", build.string()},
                              {{"MORVEL_TEST_ONLY_HOLD_AT", "link-made " + hold.string()}});
  opts.arg0 = "morvel";
  opts.time_limit = HANG_LIMIT;
  RunningProgram link(morvel_exe(), opts);
  // Waiting until the run is blocked on the lock ensures the proxy below runs while the link is
  // being replaced.
  ASSERT_TRUE(link.wait_until_blocked_on({hold}));

  // "+dev" selects the linked toolchain; success here shows "dev" never went missing during the
  // replacement.
  auto meanwhile = h.run_proxy("zezid", {"+dev", "--version"});
  EXPECT_EQ(meanwhile.exit_code, 0) << meanwhile.err;
  EXPECT_EQ(meanwhile.out, "mock 1.0.0\n");
  // Assigning an error drops the LockedFile held in `held`, so the paused link run can go on.
  held = std::unexpected(std::error_code());
  auto r = link.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(h.morvel / "toolchains" / "dev"));
  EXPECT_EQ(fs::read_symlink(h.morvel / "toolchains" / "dev"), build);
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(h.morvel / "toolchains")) entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  // Only the name's lock file and the link remain; the side entry the run used is gone.
  EXPECT_EQ(entries, (std::vector<std::string>{".dev.lock", "dev"}));
}

// Only a link at the side name is morvel's, left by a killed run: a user's
// file or folder of that name makes the link fail and stays as it was.
TEST(ToolchainLink, AUsersEntryAtTheSideNameStays) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "a file");
    ToolchainHome h;
    h.link_toolchain("dev");
    auto build = h.scratch / "build";
    fs::create_directories(build / "lib");
    install_mock_tool(build, "zezid");
    // The side name ".dev.new-link" is planted as a user's file or, with a file inside it, as a
    // folder.
    const fs::path side = h.morvel / "toolchains" / ".dev.new-link";
    const fs::path mine = folder ? side / "notes.txt" : side;
    fs::create_directories(mine.parent_path());
    write_file(mine, "mine");
    auto r = h.run_manager({"toolchain", "link", "dev", build.string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "could not create link")) << r.err;
    // The planted content is untouched, whichever kind of entry it was.
    EXPECT_EQ(read_file(mine), "mine");
    // "dev" still points at the folder link_toolchain gave it, not at the new build.
    EXPECT_NE(fs::read_symlink(h.morvel / "toolchains" / "dev"), build);
  }
}

// Two links of one name at once take turns: the second waits while the
// first has its new link beside the old one (which lists as no toolchain),
// and, once the first is killed there, replaces the link and what it left.
TEST(ToolchainLink, TwoLinksOfOneNameTakeTurnsAndAKilledOneLeavesNoToolchain) {
  ToolchainHome h;
  h.link_toolchain("dev");
  const fs::path toolchains = h.morvel / "toolchains";
  auto build_for = [&](const std::string& name) {
    auto build = h.scratch / name;
    fs::create_directories(build / "lib");
    install_mock_tool(build, "zezid");
    return build;
  };
  const fs::path first_build = build_for("first"), second_build = build_for("second");
  const fs::path hold = h.scratch / "hold";
  auto held = platform::LockedFile::lock_writers(hold);
  ASSERT_TRUE(held.has_value());
  auto start = [&](const fs::path& build, const std::map<std::string, std::optional<std::string>>& env) {
    RunOptions opts = h.options({"toolchain", "link", "dev", build.string()}, env);
    opts.arg0 = "morvel";
    opts.time_limit = HANG_LIMIT;
    return std::make_unique<RunningProgram>(morvel_exe(), opts);
  };
  auto first = start(first_build, {{"MORVEL_TEST_ONLY_HOLD_AT", "link-made " + hold.string()}});
  ASSERT_TRUE(first->wait_until_blocked_on({hold}));
  auto second = start(second_build, {});
  // The second run waits on the name's ".dev.lock", which the paused first run holds.
  ASSERT_TRUE(second->wait_until_blocked_on({toolchains / ".dev.lock"}));
  // The first run's new link already sits beside the old one under the side name.
  ASSERT_TRUE(fs::is_symlink(toolchains / ".dev.new-link"));

  auto list = h.run_manager({"toolchain", "list", "--quiet"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // The side link is not listed; only "dev" appears.
  EXPECT_EQ(list.out, "dev\n");

  // The first run dies at its pause while `held` still holds its lock; the second run never asked
  // to pause.
  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  first->wait();
  auto r = second->wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::read_symlink(toolchains / "dev"), second_build);
  // The second run removes the side link the killed run left and replaces "dev" with its own
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(toolchains / ".dev.new-link")));
}

TEST(DefaultCommand, ShowsSetsAndClearsTheDefault) {
  ThreeToolchains t;
  auto& h = t.h;
  // An empty settings file leaves no default, so plain "default" fails.
  h.settings("");
  auto none = h.run_manager({"default"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(contains(none.err, "error: no default toolchain is configured")) << none.err;

  auto set = h.run_manager({"default", "mine"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_TRUE(contains(set.err, "info: default toolchain set to mine\n")) << set.err;
  // The choice is written to settings.toml, and the next plain "default" reads it back.
  EXPECT_TRUE(contains(read_file(h.morvel / "settings.toml"), "default_toolchain = \"mine\"\n"));
  EXPECT_EQ(h.run_manager({"default"}).out, "mine (default)\n");

  const std::string before = read_file(h.morvel / "settings.toml");
  auto ghost = h.run_manager({"default", "ghost"});
  EXPECT_EQ(ghost.exit_code, 1);
  EXPECT_TRUE(contains(ghost.err, "toolchain 'ghost' is not installed")) << ghost.err;
  // A toolchain that is not installed is refused, and the file stays byte for byte as it was.
  EXPECT_EQ(read_file(h.morvel / "settings.toml"), before);

  auto unset = h.run_manager({"default", "none"});
  EXPECT_EQ(unset.exit_code, 0) << unset.err;
  EXPECT_TRUE(contains(unset.err, "info: default toolchain unset\n")) << unset.err;
  // "none" removes the key from the file rather than storing an empty value.
  EXPECT_FALSE(contains(read_file(h.morvel / "settings.toml"), "default_toolchain"));
}

TEST(DefaultCommand, InstalledOfficialToolchainPrintsItsSummaryAndNotesAnOverride) {
  ThreeToolchains t;
  auto& h = t.h;
  // The override key is the canonical working folder, the same path the note below reports.
  h.settings("[overrides]\n\"" + fs::canonical(h.work).string() + "\" = \"mine\"\n");
  auto r = h.run_manager({"default", "stable"}, NO_COLOUR);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // An installed official toolchain prints its update summary, here "unchanged" with the mock's
  // version, on standard output.
  EXPECT_EQ(r.out, "\n  " + STABLE + " unchanged - mock 1.0.0\n\n");
  EXPECT_TRUE(contains(r.err, "info: default toolchain set to " + STABLE + "\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "info: note that the toolchain 'mine' is currently in use (directory override for '" +
                                  fs::canonical(h.work).string() + "')\n"))
      << r.err;
}

TEST(RunCommand, PassesArgumentsAndTheExitCodeThrough) {
  ThreeToolchains t;
  auto& h = t.h;
  // MOCK_EXIT_CODE makes the mock tool exit 7, and run passes that code through; everything after
  // the tool name, "-v" and "+stable" included, reaches the tool untouched.
  auto r = h.run_manager({"run", "mine", "zezid", "--help", "-v", "+stable"}, {{"MOCK_EXIT_CODE", "7"}});
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_TRUE(contains(r.out, "tool: zezid\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "toolchain: mine\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "arg: --help\narg: -v\narg: +stable\n")) << r.out;

  // A toolchain folder given by its path.
  auto by_path = h.run_manager({"run", t.mine_dir.string(), "zezid", "x"});
  EXPECT_EQ(by_path.exit_code, 0) << by_path.err;
  EXPECT_TRUE(contains(by_path.out, "arg: x\n")) << by_path.out;

  // Before the command's first word an option-like word is an error, not
  // the command; a known option still works there.
  auto unknown = h.run_manager({"run", "mine", "--unknown-option", "zezid"});
  EXPECT_EQ(unknown.exit_code, 1) << unknown.out;
  // The parser's usage error, as for any other command; nothing ran.
  EXPECT_TRUE(unknown.out.starts_with("error: unexpected argument '--unknown-option' found\n")) << unknown.out;
  EXPECT_FALSE(contains(unknown.out, "tool: zezid")) << unknown.out;
  // A known option before the tool name is accepted and the tool runs with its own argument.
  auto known = h.run_manager({"run", "mine", "--install", "zezid", "y"});
  EXPECT_EQ(known.exit_code, 0) << known.err;
  EXPECT_TRUE(contains(known.out, "arg: y\n")) << known.out;

  // Not installed: an error, auto-install or not, unless --install is given.
  auto missing = h.run_manager({"run", "beta", "zezid"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(contains(missing.err, "toolchain 'beta-" + HOST + "' is not installed")) << missing.err;
}

TEST(WhichCommand, PrintsTheBinaryOrSaysWhatIsMissing) {
  ThreeToolchains t;
  auto& h = t.h;
  auto active = h.run_manager({"which", "zezid"});
  EXPECT_EQ(active.exit_code, 0) << active.err;
  // With no override the active toolchain is stable, and the path names the binary under its
  // folder.
  EXPECT_EQ(active.out, (h.morvel / "toolchains" / STABLE / "bin" / "zezid").string() + "\n");
  // For a linked toolchain the path goes through the link under toolchains, not through its
  // target.
  EXPECT_EQ(h.run_manager({"which", "zezid", "--toolchain", "mine"}).out,
            (h.morvel / "toolchains" / "mine" / "bin" / "zezid").string() + "\n");

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A binary of no component is "unknown"; a known binary whose component is missing gets a help
  // line naming the component, with --toolchain only when one was given; "snarp-driver" maps to
  // the component "snarp".
  const Case cases[] = {
      {{"which", "frobnicate"}, "error: unknown binary 'frobnicate' in toolchain '" + STABLE + "'\n"},
      {{"which", "brollo", "--toolchain", "nightly"},
       "error: 'brollo' is not installed for the toolchain '" + NIGHTLY +
           "'.\nhelp: run `morvel component add --toolchain " + NIGHTLY + " brollo` to install it\n"},
      {{"which", "snarp-driver"}, "error: 'snarp-driver' is not installed for the toolchain '" + STABLE +
                                      "'.\nhelp: run `morvel component add snarp` to install it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = h.run_manager(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
  }
}

TEST(ToolchainUninstall, RemovesALinkButNeverWhatItPointsTo) {
  ThreeToolchains t;
  auto& h = t.h;
  h.settings("default_toolchain = \"mine\"\n");
  auto r = h.run_manager({"toolchain", "uninstall", "mine"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Removing "mine", the default and thus the active toolchain, gives both warnings, the default
  // one first.
  auto warn_default = r.err.find("warn: removing the default toolchain; proc-macros and build scripts might no longer build\n");
  auto warn_active = r.err.find("warn: removing the active toolchain; a toolchain override will be required for running Zarn tools\n");
  EXPECT_NE(warn_default, std::string::npos) << r.err;
  EXPECT_NE(warn_active, std::string::npos) << r.err;
  EXPECT_LT(warn_default, warn_active);
  EXPECT_TRUE(contains(r.err, "info: toolchain mine uninstalled\n")) << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(h.morvel / "toolchains" / "mine")));
  // Only the link is removed; the folder it pointed to keeps its files.
  EXPECT_TRUE(fs::is_regular_file(t.mine_dir / "bin" / "zezid"));

  // An official name whose entry is a link out of the toolchains folder.
  auto outside = h.scratch / "precious";
  install_mock_tool(outside, "zezid");
  // A link with an official toolchain's name that points outside the toolchains folder.
  fs::create_directory_symlink(outside, h.morvel / "toolchains" / ("beta-" + HOST));
  auto beta = h.run_manager({"uninstall", "beta"});
  EXPECT_EQ(beta.exit_code, 0) << beta.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(h.morvel / "toolchains" / ("beta-" + HOST))));
  // Uninstalling removes the link itself and leaves the target's files.
  EXPECT_TRUE(fs::is_regular_file(outside / "bin" / "zezid"));
  // beta is neither default nor active, so no warning is written.
  EXPECT_FALSE(contains(beta.err, "warn:")) << beta.err;
}

TEST(ToolchainUninstall, AnUnknownToolchainIsReportedNotAnError) {
  ThreeToolchains t;
  // Unknown names are only reported: the run still exits 0 and goes on to the installed nightly.
  auto r = t.h.run_manager({"toolchain", "uninstall", "ghost", "beta", "nightly"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "info: no toolchain installed for 'ghost'\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "info: no toolchain installed for 'beta-" + HOST + "'\n")) << r.err;
  // Nothing is made for what is not there.
  EXPECT_FALSE(fs::exists(t.h.morvel / "toolchains" / (".beta-" + HOST + ".lock")));
  EXPECT_TRUE(contains(r.err, "info: toolchain " + NIGHTLY + " uninstalled\n")) << r.err;
  EXPECT_FALSE(fs::exists(t.h.morvel / "toolchains" / NIGHTLY));
  // Only the named toolchains go; stable stays.
  EXPECT_TRUE(fs::exists(t.h.morvel / "toolchains" / STABLE));
}

}  // namespace
}  // namespace morvel::test
