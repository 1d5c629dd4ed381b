// `morvel-init` through the executable, with scratch homes and a
// distribution tree on disk: the -y road with its options, the interactive
// road with scripted answers, a second installation over the first, a
// failing toolchain installation, and the build-tools step of msvc hosts.
#include <csignal>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "platform/registry.hpp"
#include "process/proxy_tools.hpp"
#include "support/dist_tree.hpp"
#include "support/toolchain_home.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;
using platform::registry::Store;
using platform::registry::Value;

// The toolchain name that the published stable channel installs under on the
// x86_64-unknown-linux-gnu host that the -y test expects to be reported; stdout, the components
// file path and settings.toml are all checked against it.
const std::string STABLE = "stable-x86_64-unknown-linux-gnu";
// Store key where the installer records how to uninstall; the -y test expects its UninstallString
// to be the quoted bin/morvel path followed by "self uninstall".
const std::string UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Morvel";
// The closing text printed when bin was recorded in the store's PATH; several tests compare all of
// stdout against it, so its wording must match the installer's exactly.
const std::string CLOSING =
    "\nZarn is installed now. Great!\n\nTo get started you may need to restart your current shell.\nIts PATH "
    "environment variable needs to include Brollo's bin directory\n($HOME/.brollo/bin): add it in your shell's "
    "start-up file.\n";
// The closing text printed when PATH was left alone, by --no-modify-path or by answering n in the
// customise dialogue.
const std::string CLOSING_NO_PATH =
    "\nZarn is installed now. Great!\n\nTo get started you need Brollo's bin directory ($HOME/.brollo/bin) in your "
    "PATH\nenvironment variable. This has not been done automatically.\n";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Counts overlapping matches, because each search resumes one byte after the last hit:
// count("aaa", "aa") finds 0, then 1, then nothing, so it returns 2.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each test builds its own Fixture, so every run gets fresh scratch homes, a distribution tree
// serving the stable channel, and a settings store that does not exist yet. Members are
// initialised in declaration order, so tree, bin and store can use h.
struct Fixture {
  ToolchainHome h;
  // The tree lies inside the scratch folder, which is why the refusal test skips its contents when
  // it lists scratch.
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  // The channel the tree serves; zezid_version_line(stable) gives the version line that tests
  // expect on stdout and from the installed proxy.
  DistChannel stable = standard_channel("stable", "2024-05-02", "1.80.0");
  fs::path bin = h.brollo / "bin";
  // The user settings store file in the user's home; tests use its existence to tell whether the
  // installer touched PATH.
  Store store{h.home / ".user-registry.toml"};

  Fixture() {
    // Published before any run, so tree.server() already serves stable when init() starts the
    // installer.
    tree.publish(stable);
    // The installer makes the homes itself.
    fs::remove_all(h.home);
    // The home is recreated empty so that anything found in it afterwards was made by the runs;
    // the uninstall test expects it to end up empty again.
    fs::create_directories(h.home);
  }
  // Runs the executable as morvel-init in the fixture's homes. input becomes stdin, and env is
  // merged into the options that h.options builds.
  RunResult init(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                 std::map<std::string, std::optional<std::string>> env = {}) const {
    // Set only when the caller did not pass a server, so the failing-toolchain test can point at
    // an empty tree instead.
    if (!env.contains("MORVEL_DIST_SERVER")) env["MORVEL_DIST_SERVER"] = tree.server();
    auto opts = h.options(std::move(args), env);
    // With no input, stdin is empty, and the interactive road reads that as no lines at all (see
    // the "standard input closed" case).
    opts.stdin_data = input.value_or("");
    return run_morvel("morvel-init", opts);
  }
  // True only when bin/morvel is byte-for-byte the tested executable and every name in PROXY_TOOLS
  // is a symlink whose target is exactly the relative name "morvel".
  bool morvel_installed() const {
    if (!fs::exists(bin / "morvel") || read_file(bin / "morvel") != read_file(morvel_exe())) return false;
    for (auto tool : PROXY_TOOLS)
      if (fs::read_symlink(bin / tool) != "morvel") return false;
    return true;
  }
  // Reads the toolchain's components file one entry per line and sorts it, so the expected lists,
  // written in sorted order, do not depend on install order.
  std::vector<std::string> components(const std::string& toolchain) const {
    std::vector<std::string> out;
    std::istringstream in(read_file(h.morvel / "toolchains" / toolchain / "lib/zarnlib/components"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Each case runs -y in a fresh Fixture; an empty components list marks the "none" toolchain, which
// takes its own branch at the check for empty components.
TEST(InstallerExe, YesInstallsWithTheOptionsGiven) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> components;  // of the stable toolchain; empty: none installed
  } cases[] = {
      {"default toolchain", {"-y"},
       {"brollo-x86_64-unknown-linux-gnu", "zarn-docs", "zarn-std-x86_64-unknown-linux-gnu",
        "zezid-x86_64-unknown-linux-gnu"}},
      {"none", {"-y", "--default-toolchain", "none", "-c", "zarn-src", "-t", "a,b"}, {}},
      {"profile, component and target",
       {"-y", "--profile", "minimal", "-c", "zarn-src", "-t", "wasm32-unknown-unknown"},
       {"brollo-x86_64-unknown-linux-gnu", "zarn-src", "zarn-std-wasm32-unknown-unknown",
        "zarn-std-x86_64-unknown-linux-gnu", "zezid-x86_64-unknown-linux-gnu"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto r = f.init(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(f.morvel_installed());
    // The store was empty before the run, so PATH must hold the bin folder alone, as an
    // expandable-string value.
    EXPECT_EQ(f.store.get(std::string("Environment"), "PATH"), Value::expand_string(f.bin.string()));
    EXPECT_EQ(f.store.get_text(UNINSTALL_KEY, "UninstallString"), "\"" + f.bin.string() + "/morvel\" self uninstall");
    EXPECT_TRUE(contains(r.err, "info: default host tuple is x86_64-unknown-linux-gnu\n")) << r.err;
    // With the "none" toolchain, stdout is a blank line plus CLOSING. The -c and -t options are
    // warned about and ignored, and the targets "a,b" are echoed back as "a, b".
    if (c.components.empty()) {
      EXPECT_EQ(r.out, "\n" + CLOSING);
      EXPECT_TRUE(contains(r.err, "info: skipping toolchain installation\n"
                                  "warn: ignoring requested component: zarn-src\n"
                                  "warn: ignoring requested targets: a, b\n"))
          << r.err;
      // No toolchain is installed; the toolchains folder is made only by
      // an install that writes into it.
      EXPECT_FALSE(fs::exists(f.h.morvel / "toolchains"));
      // settings.toml is still written, but without a default_toolchain entry.
      EXPECT_FALSE(contains(read_file(f.h.morvel / "settings.toml"), "default_toolchain"));
      continue;
    }
    // A real install prints the toolchain name with the zezid version line between blank lines,
    // before the closing text.
    EXPECT_EQ(r.out, "\n  " + STABLE + " installed - " + zezid_version_line(f.stable) + "\n\n" + CLOSING);
    EXPECT_EQ(f.components(STABLE), c.components);
    EXPECT_TRUE(contains(read_file(f.h.morvel / "settings.toml"), "default_toolchain = \"" + STABLE + "\""));
    // The installed proxy runs the new toolchain.
    auto zezid = run_program(f.bin / "zezid", f.h.options({"--version"}, {}));
    EXPECT_EQ(zezid.exit_code, 0) << zezid.err;
    EXPECT_TRUE(contains(zezid.out, zezid_version_line(f.stable))) << zezid.out;
  }
}

TEST(InstallerExe, InteractiveRoadWithScriptedAnswers) {
  {
    SCOPED_TRACE("cancel");
    Fixture f;
    // "3" picks Cancel from the menu checked below; the run still exits 0, and neither the brollo
    // home nor the store may exist afterwards.
    auto r = f.init({}, "3\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nWelcome to Zarn!\n")) << r.out;
    // No shell reads the store: the welcome says so before the user chooses.
    EXPECT_TRUE(contains(r.out, "This path will then be recorded in the PATH value of the user settings\nstore at " +
                                    f.store.file().string() +
                                    ".\nNo shell reads that store: to use these commands, add this path to PATH\nin "
                                    "your shell's start-up file.\n\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n1) Proceed with standard installation (default - just press enter)\n2) Customize "
                                "installation\n3) Cancel installation\n>\n"))
        << r.out;
    EXPECT_EQ(r.err, "info: aborting installation\n");
    EXPECT_FALSE(fs::exists(f.h.brollo));
    EXPECT_FALSE(fs::exists(f.store.file()));
  }
  {
    SCOPED_TRACE("standard input closed");
    Fixture f;
    // No answers at all: the confirmation cannot be read, the run exits 1, and nothing is
    // installed.
    auto r = f.init({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: unable to read from stdin for confirmation: no lines found from stdin\n");
    EXPECT_FALSE(fs::exists(f.h.brollo));
  }
  {
    SCOPED_TRACE("customise, then proceed");
    Fixture f;
    // Host kept, toolchain none, profile minimal, PATH not modified; then
    // proceed, and Enter at the end.
    auto r = f.init({}, "2\n\nnone\nminimal\nn\n\n\n");
    // The answers run in this order: 2 customise, empty to keep the host, none, minimal, n for
    // PATH, empty to take the default Proceed, and empty for the final Enter prompt.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Default toolchain? (stable/beta/nightly/none) [stable]\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Profile (which tools and data to install)? (minimal/default/complete) [default]\n"));
    EXPECT_TRUE(contains(r.out, "     default toolchain: none\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "               profile: minimal\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  add to PATH in store: no\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n1) Proceed with selected options (default - just press enter)\n"));
    // Only the interactive road ends with the Enter prompt after the closing text; the -y runs
    // above end right after CLOSING.
    EXPECT_TRUE(r.out.ends_with(CLOSING_NO_PATH + "\nPress the Enter key to continue.\n")) << r.out;
    EXPECT_TRUE(f.morvel_installed());
    // Answering n for PATH means the store file is never created.
    EXPECT_FALSE(fs::exists(f.store.file()));
    // The chosen profile is written to settings.toml even though no toolchain was installed.
    EXPECT_TRUE(contains(read_file(f.h.morvel / "settings.toml"), "profile = \"minimal\""));
  }
  {
    SCOPED_TRACE("an answer that does not parse ends the run");
    Fixture f;
    // 2, empty host, empty toolchain (which keeps stable), then a profile that fails to parse: the
    // run stops with exit 1 before the brollo home is made.
    auto r = f.init({}, "2\n\n\nbogus\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "error: unknown profile name: 'bogus'")) << r.err;
    EXPECT_FALSE(fs::exists(f.h.brollo));
  }
}

// A command line the installer refuses is reported once: one "error:" head,
// the parser's text, and no blank line after it.
TEST(InstallerExe, ArgumentErrorsHaveOneHead) {
  struct Case {
    std::vector<std::string> args;
    std::string head;
  };
  // Each head is matched as a prefix of stderr, so the parser's detail after the colon may change
  // freely.
  const Case cases[] = {
      {{"--default-toolchain", "stabel"}, "error: invalid value 'stabel' for '--default-toolchain <DEFAULT_TOOLCHAIN>': "},
      {{"--frobnicate"}, "error: unexpected argument '--frobnicate' found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Fixture f;
    auto r = f.init(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with(c.head)) << r.err;
    // Exactly one "error:" in all of stderr; a second head from the installer's own reporting
    // would fail this check.
    EXPECT_EQ(count(r.err, "error:"), 1u) << r.err;
    // The output ends with the help hint and one newline, with no extra blank line after it.
    EXPECT_TRUE(r.err.ends_with("\n\nFor more information, try '--help'.\n")) << r.err;
    EXPECT_FALSE(fs::exists(f.h.brollo));
  }
}

// Each case puts a foreign zezid on PATH before installing with the "none" toolchain, and expects
// the run to go on or fail according to its exit_code.
TEST(InstallerExe, ExistingZarnOnThePathIsAnIgnorableError) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    int exit_code;
  } cases[] = {{"-y goes on", {"-y", "--default-toolchain", "none"}, std::nullopt, 0},
               {"yes goes on", {"--default-toolchain", "none"}, "yes\n\n\n", 0},
               {"an unreadable answer is no", {"--default-toolchain", "none"}, std::nullopt, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // A folder outside any .brollo home holding a zezid, standing for another installation found
    // through PATH.
    fs::path other = f.h.scratch / "other-zarn" / "bin";
    fs::create_directories(other);
    write_file(other / "zezid", "");
    // The same file inside a .brollo folder does not count.
    fs::create_directories(f.h.scratch / ".brollo" / "bin");
    write_file(f.h.scratch / ".brollo" / "bin" / "zezid", "");
    // The .brollo bin comes first on PATH, yet the warning must name only the other folder, so the
    // installer has to skip the .brollo match rather than stop at the first hit.
    auto r = f.init(c.args, c.input,
                    {{"PATH", (f.h.scratch / ".brollo" / "bin").string() + ":" + other.string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(contains(r.err, "warn: It looks like you have an existing installation of Zarn at:\nwarn: " +
                                    other.string() + "\n"))
        << r.err;
    // The error line appears once when the run goes on and twice when it fails, as asserted here.
    EXPECT_EQ(count(r.err, "error: cannot install while Zarn is installed\n"), c.exit_code == 0 ? 1u : 2u) << r.err;
    // morvel is copied into bin only when the run went on.
    EXPECT_EQ(f.morvel_installed(), c.exit_code == 0);
  }
}

TEST(InstallerExe, SecondInstallRefreshesAndAddsNothingTwice) {
  Fixture f;
  // The first install must succeed; everything after it checks what a second -y run does over it.
  ASSERT_EQ(f.init({"-y"}).exit_code, 0);
  // PATH now holds bin plus another folder; the second install must see bin already present and
  // leave the value as it is, not prepend bin again.
  ASSERT_TRUE(f.store.set("Environment", "PATH", Value::expand_string(f.bin.string() + ":/opt/bin")));
  // Two links are taken away. morvel_installed later requires every proxy link again, and vediviz
  // is replaced by a regular file with the user's own content.
  fs::remove(f.bin / "tolsk");
  fs::remove(f.bin / "vediviz");
  write_file(f.bin / "vediviz", "the user's own vediviz");

  auto r = f.init({"-y"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(f.morvel_installed());
  EXPECT_EQ(f.store.get_text("Environment", "PATH"), f.bin.string() + ":/opt/bin");
  // The user's file must survive the second install unchanged, with only a warning.
  EXPECT_EQ(read_file(f.bin / "vediviz"), "the user's own vediviz");
  EXPECT_TRUE(contains(r.err, "warn: tool `vediviz` is already installed")) << r.err;
  // stable already exists, so the second run updates it and ignores the profile.
  EXPECT_TRUE(contains(r.err, "warn: Updating existing toolchain, profile choice will be ignored\n")) << r.err;
  EXPECT_TRUE(contains(r.out, STABLE)) << r.out;
}

TEST(InstallerExe, NoModifyPathLeavesTheStoreAlone) {
  Fixture f;
  // The "none" toolchain keeps the run short; stdout must then be exactly a blank line plus
  // CLOSING_NO_PATH.
  auto r = f.init({"-y", "--no-modify-path", "--default-toolchain", "none"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + CLOSING_NO_PATH);
  EXPECT_TRUE(f.morvel_installed());
  EXPECT_FALSE(fs::exists(f.store.file()));
}

// An installation that left the store alone is uninstalled without a trace
// in the user's home folder, whether or not the uninstall is told to leave
// PATH alone: nothing is made there on the way out (no store, no lock file).
TEST(InstallerExe, AnUninstallMakesNothingWhereTheInstallationLeftTheStoreAlone) {
  // Both uninstall forms must leave the home with nothing in it, since the installation never made
  // the store there.
  for (const bool keep_path : {true, false}) {
    SCOPED_TRACE(keep_path ? "self uninstall --no-modify-path" : "self uninstall");
    Fixture f;
    ASSERT_EQ(f.init({"-y", "--no-modify-path", "--default-toolchain", "none"}).exit_code, 0);
    std::vector<std::string> args = {"self", "uninstall", "-y"};
    if (keep_path) args.push_back("--no-modify-path");
    auto opts = f.h.options(args, {});
    // Bounds the run, so a wait that never ends becomes a failed run instead of a stuck test.
    opts.time_limit = HANG_LIMIT;
    auto r = run_morvel("morvel", opts);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> left;
    // Lists every entry left directly in the user's home; the expected list is empty.
    for (const auto& e : fs::directory_iterator(f.h.home)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>()) << r.err;
  }
}

// The homes `self uninstall` would refuse to remove are refused before the
// installer writes anything, with the uninstall's own words: installed there,
// the user's files would share a folder with morvel's, and the first
// clean-up could take them.
TEST(InstallerExe, RefusesTheHomesTheUninstallRefusesAndWritesNothing) {
  // One Fixture serves every case, because each run must write nothing; the listing taken before
  // the loop is compared after each case.
  Fixture f;
  const fs::path home = f.h.home, scratch = f.h.scratch.path(), apps = scratch / "apps";
  const std::string yours = "it is your home folder", holder = "it is a folder that holds your home folder";
  const std::string holds_brollo = "it holds the brollo home '" + (apps / "brollo").string() + "' or its bin folder";
  struct Case {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    // Shown as the variable was given: the second case keeps its trailing slash in the message.
    std::string refused;  // the home as shown
    std::string as;       // "morvel" or "brollo"
    std::string why;
  };
  const Case cases[] = {
      {"morvel home is the user's home", {{"MORVEL_HOME", home.string()}}, home.string(), "morvel", yours},
      {"brollo home is the user's home", {{"BROLLO_HOME", home.string() + "/"}}, home.string() + "/", "brollo", yours},
      {"morvel home holds the user's home", {{"MORVEL_HOME", scratch.string()}}, scratch.string(), "morvel", holder},
      {"brollo home holds the user's home", {{"BROLLO_HOME", scratch.string()}}, scratch.string(), "brollo", holder},
      {"morvel home holds the brollo home",
       {{"MORVEL_HOME", apps.string()}, {"BROLLO_HOME", (apps / "brollo").string()}}, apps.string(), "morvel",
       holds_brollo},
      {"morvel home is the brollo home's bin folder",
       {{"MORVEL_HOME", (apps / "brollo/bin").string()}, {"BROLLO_HOME", (apps / "brollo").string()}},
       (apps / "brollo/bin").string(), "morvel", holds_brollo},
  };
  // Lists every path under scratch. For the tree's root, disable_recursion_pending keeps the root
  // itself in the set while its contents are not walked.
  auto entries = [&] {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(scratch); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == f.tree.root()) it.disable_recursion_pending();
      out.insert(it->path().string());
    }
    return out;
  };
  const auto before = entries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f.init({"-y"}, std::nullopt, c.env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The message names the variable that set the refused home, chosen from the case's "as" field.
    const std::string variable = c.as == "morvel" ? "MORVEL_HOME" : "BROLLO_HOME";
    EXPECT_TRUE(contains(r.err, "error: refusing to delete '" + c.refused + "' as the " + c.as + " home: " + c.why +
                                    "; check `" + variable + "`"))
        << r.err;
    EXPECT_EQ(entries(), before);
  }
}

TEST(InstallerExe, FailedToolchainInstallKeepsMorvel) {
  Fixture f;
  fs::create_directories(f.h.scratch / "empty" / "dist");
  // A server root whose dist folder is empty; morvel is copied and PATH recorded first, and the
  // toolchain step then fails.
  auto r = f.init({"-y"}, std::nullopt, {{"MORVEL_DIST_SERVER", "file://" + (f.h.scratch / "empty").string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "error: ")) << r.err;
  // No closing text is printed after the toolchain step fails.
  EXPECT_FALSE(contains(r.out, "Great!")) << r.out;
  EXPECT_TRUE(f.morvel_installed());
  // The earlier steps are kept: PATH holds the bin folder alone.
  EXPECT_EQ(f.store.get_text("Environment", "PATH"), f.bin.string());
}

TEST(InstallerExe, AFailedCopyKeepsTheOldExecutableAndLeftOversGoNextTime) {
  Fixture f;
  fs::create_directories(f.bin);
  write_file(f.bin / "morvel", "old executable");
  // Names in bin ending in ".tmp", sorted, so the comparison with kept below depends on its order.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(f.bin))
      if (e.path().filename().string().ends_with(".tmp")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // A file-size limit far below the executable's size: writing its copy
  // fails half-way, as on a full disk.
  auto opts = f.h.options({"-c", "ulimit -f 2048 && exec \"$0\" -y --default-toolchain none", morvel_exe().string()},
                          {{"MORVEL_FORCE_ARG0", "morvel-init"}});
  // 4u << 20 is 4194304 bytes; the executable must be larger than that, so its copy cannot fit
  // under the limit.
  ASSERT_GT(fs::file_size(morvel_exe()), 4u << 20);
  auto r = run_program("/bin/sh", opts);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "File too large (os error 27)")) << r.err;
  // Compared whole but not printed: a failure would show megabytes.
  EXPECT_TRUE(read_file(f.bin / "morvel") == "old executable") << "bin/morvel is not the old executable";
  // The failed copy leaves no temporary file behind.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // A killed installation leaves its partial copy behind; the next
  // installation sweeps up such left-overs: files of their name pattern
  // that nobody holds, holding the executable's bytes, whole, cut short or
  // none yet. A file of another kind of name, one of that name that is not a
  // copy, and another installation's copy (held, still empty) stay.
  const std::string exe = read_file(morvel_exe());
  // Sorted as leftovers() sorts them ('0' < 'b' < 'm', and ".m" < ".z"), so the EXPECT_EQ below
  // compares lists in the same order. The swept names below each have sixteen characters between
  // ".morvel." and ".tmp"; "mine" has four.
  const std::vector<std::string> kept = {".morvel.0123456789_abcde.tmp", ".morvel.being_written_00.tmp",
                                         ".morvel.mine.tmp", ".zezid.abcdefghijklmnop.tmp"};
  write_file(f.bin / kept[0], "not the installer's");
  write_file(f.bin / kept[1], "");
  // The returned handle stays alive until the end of the test, so this empty file is still held
  // while the next installation sweeps bin.
  auto held = platform::open_held(f.bin / kept[1]);
  ASSERT_TRUE(held) << held.error().message();
  for (const auto& name : {kept[2], kept[3]}) write_file(f.bin / name, exe);
  // These three files are swept: a whole copy, one cut at 1u << 20 = 1048576 bytes, and an empty
  // one.
  write_file(f.bin / ".morvel.abcdefghij_01234.tmp", exe);
  write_file(f.bin / ".morvel.klmnopqrst_56789.tmp", exe.substr(0, 1u << 20));
  write_file(f.bin / ".morvel.uvwxyz_killed_00.tmp", "");
  r = f.init({"-y", "--default-toolchain", "none"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(f.morvel_installed());
  EXPECT_EQ(leftovers(), kept);
  // Matching the name is not enough: a file that is not a copy keeps its content.
  EXPECT_EQ(read_file(f.bin / kept[0]), "not the installer's");
}

// Two installations on one home at once: one is held at a step while the
// other runs from start to end, then let go. Held once its copy of the
// executable is written, the other's sweep of the bin folder for left-over
// copies passes it by; held once it removed a proxy to link it again, the
// other makes that proxy first. Both succeed.
TEST(InstallerExe, TwoAtOnceBothSucceed) {
  // Two hold points: one after the executable is copied, one after a proxy link is removed.
  for (const std::string point : {"copied", "proxy-removed"}) {
    SCOPED_TRACE(point);
    Fixture f;
    const fs::path hold = f.h.scratch / "hold";
    // The first run is told through MORVEL_TEST_ONLY_HOLD_AT to wait at the named step on this
    // file, which the test holds locked for writers until it lets go.
    auto held = platform::LockedFile::lock_writers(hold);
    ASSERT_TRUE(held.has_value());
    auto opts = f.h.options({"-y", "--default-toolchain", "none"}, {{"MORVEL_DIST_SERVER", f.tree.server()},
                                                                    {"MORVEL_TEST_ONLY_HOLD_AT", point + " " + hold.string()}});
    // The same executable acts as the installer when its arg0 is morvel-init.
    opts.arg0 = "morvel-init";
    opts.time_limit = HANG_LIMIT;
    RunningProgram first(morvel_exe(), opts);
    // Proceeds only once the first run is seen blocked on the hold file, that is, stopped at the
    // chosen step.
    ASSERT_TRUE(first.wait_until_blocked_on({hold})) << "never reached '" << point << "'";
    // The second run goes from start to end while the first is held.
    auto second = f.init({"-y", "--default-toolchain", "none"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // Replacing the expected value destroys the LockedFile, so the first run can go on past its
    // hold point.
    held = std::unexpected(std::error_code());
    auto r = first.wait();
    // The first run must finish within HANG_LIMIT and succeed after the second one did.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(f.morvel_installed());
  }
}

// A self uninstall that runs while an installation is at its end (held
// before its closing text) removes everything: the installation says so and
// fails, instead of telling the user that all is installed.
TEST(InstallerExe, AnUninstallThatRanMeanwhileIsTheEnding) {
  Fixture f;
  const fs::path hold = f.h.scratch / "hold";
  auto held = platform::LockedFile::lock_writers(hold);
  ASSERT_TRUE(held.has_value());
  auto opts = f.h.options({"-y"}, {{"MORVEL_DIST_SERVER", f.tree.server()},
                                   {"MORVEL_TEST_ONLY_HOLD_AT", "closing " + hold.string()}});
  opts.arg0 = "morvel-init";
  opts.time_limit = HANG_LIMIT;
  RunningProgram init(morvel_exe(), opts);
  // The install is stopped just before its closing text.
  ASSERT_TRUE(init.wait_until_blocked_on({hold})) << "never reached its closing text";
  // The uninstall runs to the end while the install is held.
  auto uninstall = f.h.run_manager({"self", "uninstall", "-y"});
  ASSERT_EQ(uninstall.exit_code, 0) << uninstall.err;
  held = std::unexpected(std::error_code());

  auto r = init.wait();
  EXPECT_FALSE(r.timed_out);
  // Released after the uninstall, the install must fail and report that nothing is installed,
  // rather than print the closing text.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "error: morvel was uninstalled by another command while it was being installed: "
                              "nothing is installed\n"))
      << r.err;
  EXPECT_FALSE(contains(r.out, "Great")) << r.out;
}

// One settings store, two processes changing it at once: a second
// installation (its own homes) is held after reading the store's PATH, and
// the uninstall of the first runs meanwhile. The uninstall waits for the
// store until the installation has written it, so both changes are kept: the
// first bin folder leaves PATH, the second stays.
TEST(InstallerExe, StoreChangesOfTwoProcessesAtOnceAreAllKept) {
  Fixture f;
  // The first installation records f.bin in the shared store's PATH; the uninstall later removes
  // it.
  ASSERT_EQ(f.init({"-y", "--default-toolchain", "none"}).exit_code, 0);
  const fs::path other = f.h.scratch / "other";
  const fs::path hold = f.h.scratch / "hold";
  auto held = platform::LockedFile::lock_writers(hold);
  ASSERT_TRUE(held.has_value());
  // The second installation has its own morvel and brollo homes but the same user home, so it
  // shares the settings store with the first.
  auto second = f.h.options({"-y", "--default-toolchain", "none"},
                            {{"MORVEL_DIST_SERVER", f.tree.server()},
                             {"MORVEL_HOME", (other / ".morvel").string()},
                             {"BROLLO_HOME", (other / ".brollo").string()},
                             {"MORVEL_TEST_ONLY_HOLD_AT", "store-read " + hold.string()}});
  second.arg0 = "morvel-init";
  second.time_limit = HANG_LIMIT;
  RunningProgram installing(morvel_exe(), second);
  ASSERT_TRUE(installing.wait_until_blocked_on({hold})) << "never read the store";

  auto uninstall = f.h.options({"self", "uninstall", "-y"}, {});
  uninstall.arg0 = "morvel";
  uninstall.time_limit = HANG_LIMIT;
  RunningProgram uninstalling(morvel_exe(), uninstall);
  // The uninstall must be seen waiting on the store's lock file; had it changed the store while
  // the installation was held, one of the two writes would be lost.
  EXPECT_TRUE(uninstalling.wait_until_blocked_on({f.store.lock_path()})) << "changed the store meanwhile";
  held = std::unexpected(std::error_code());
  auto installed = installing.wait();
  auto uninstalled = uninstalling.wait();
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(uninstalled.exit_code, 0) << uninstalled.err;
  // After both runs finish, the first bin has left PATH and only the second installation's bin
  // remains.
  EXPECT_EQ(f.store.get_text("Environment", "PATH").value_or("(none)"), (other / ".brollo" / "bin").string());
}

TEST(InstallerExe, NoUpdateDefaultToolchainStandsAsideOnlyWhenNothingIsAsked) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // true when stable, the default toolchain, is expected to be installed.
    bool installs;  // stable, the default, is installed
  } cases[] = {
      {"alone", {"-y", "--no-update-default-toolchain"}, false},
      {"with a component", {"-y", "--no-update-default-toolchain", "-c", "zarn-src"}, true},
      {"with a target", {"-y", "--no-update-default-toolchain", "-t", "wasm32-unknown-unknown"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto r = f.init(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The "leaving toolchains alone" line appears exactly when nothing is installed, and the
    // toolchain folder and the "installed" line on stdout follow the same flag.
    EXPECT_EQ(contains(r.err, "info: updating existing morvel installation - leaving toolchains alone\n"), !c.installs)
        << r.err;
    EXPECT_EQ(fs::exists(f.h.morvel / "toolchains" / STABLE), c.installs);
    EXPECT_EQ(contains(r.out, STABLE + " installed"), c.installs) << r.out;
  }
}

TEST(InstallerExe, TheRunLiesInTheMainSpanWithTheCurrentDirectory) {
  Fixture f;
  // Trace logging makes each event carry its span path and fields on stderr.
  auto r = f.init({"-y", "--default-toolchain", "none"}, std::nullopt, {{"MORVEL_LOG", "morvel=trace"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The resolution event must lie under the main span, with current_dir equal to h.work, the
  // folder the run starts in.
  EXPECT_TRUE(contains(r.err, ":main: morvel::cli::self_update: Successfully resolved installation toolchain as: " +
                                  STABLE + " current_dir=" + f.h.work.string() + "\n"))
      << r.err;
}

TEST(InstallerExe, BrolloHomeIsShownAsGivenUnlessItIsTheDefault) {
  struct Case {
    std::string name;
    // Joined onto the user's home before it is passed as BROLLO_HOME.
    std::string brollo_home;  // below the user's home
    std::string shown;        // empty: as given
  } cases[] = {
      {"the default", ".brollo", "$HOME/.brollo"},
      {"the default with a trailing separator", ".brollo/", "$HOME/.brollo"},
      {"another spelling of the default", "x/../.brollo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Made so that "x/../.brollo" names an existing path that leads back to the default home.
    fs::create_directories(f.h.home / "x");
    const std::string home = (f.h.home / c.brollo_home).string();
    auto r = f.init({"-y", "--no-modify-path", "--default-toolchain", "none"}, std::nullopt, {{"BROLLO_HOME", home}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // An empty shown means the text prints BROLLO_HOME exactly as passed, for example
    // "<home>/x/../.brollo/bin".
    const std::string shown = c.shown.empty() ? home : c.shown;
    EXPECT_TRUE(contains(r.out, "(" + shown + "/bin) in your")) << r.out;
  }
}

TEST(InstallerExe, AStoreThatIsNotAFileCannotBeOpened) {
  struct Case {
    std::string name;
    // make turns the store path into something other than a regular file; still_there checks
    // afterwards that the installer did not replace it.
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> still_there;
  } cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, [](const fs::path& p) { return fs::is_directory(p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(p); }},
      {"a link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/null"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Done before the run, while the store file does not exist yet.
    c.make(f.store.file());
    auto r = f.init({"-y", "--default-toolchain", "none"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The failure is reported as an open error naming the store path, and never as a value-type
    // error about a string.
    EXPECT_TRUE(contains(r.err, "error: Failed opening Environment key: could not open the user settings store '" +
                                    f.store.file().string() + "': not a regular file\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "not a string")) << r.err;
    EXPECT_TRUE(c.still_there(f.store.file()));
  }
}

TEST(InstallerExe, BuildToolsStepOfMsvcHosts) {
  const std::map<std::string, std::optional<std::string>> msvc = {
      {"MORVEL_OVERRIDE_HOST_TUPLE", "x86_64-pc-windows-msvc"}};
  // Adds test-only variables to the msvc host override. std::map::insert keeps existing keys, so
  // an extra key that clashes could not replace the host tuple.
  auto with = [&](std::map<std::string, std::optional<std::string>> extra) {
    auto env = msvc;
    env.insert(extra.begin(), extra.end());
    return env;
  };
  {
    SCOPED_TRACE("-y passes over it");
    Fixture f;
    // -y does not stop for the prerequisites; it warns and goes on.
    auto r = f.init({"-y", "--default-toolchain", "none"}, std::nullopt, msvc);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "warn: installing msvc toolchain without its prerequisites\n")) << r.err;
  }
  {
    SCOPED_TRACE("found build tools: nothing to do");
    Fixture f;
    // With build tools reported present, no prerequisites dialogue is shown; "3" then cancels at
    // the welcome menu.
    auto r = f.init({"--default-toolchain", "none"}, "3\n", with({{"MORVEL_TEST_ONLY_BUILD_TOOLS", "cl.exe"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "Visual C++ prerequisites")) << r.out;
  }
  {
    SCOPED_TRACE("menu answers that are not 1, 2 or 3 are asked again");
    Fixture f;
    // The rejected answers come first and the final "3" ends the run; the welcome text must still
    // be reached, with exit 0.
    auto r = f.init({"--default-toolchain", "none"}, "0\n4\nx\n\n+3\n3\n", msvc);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nZarn Visual C++ prerequisites\n")) << r.out;
    EXPECT_EQ(count(r.out, "Select option 1, 2 or 3\n"), 4u) << r.out;
    EXPECT_TRUE(contains(r.out, "Welcome to Zarn!")) << r.out;
  }
  {
    SCOPED_TRACE("installer asks for a restart: stop after Enter");
    Fixture f;
    // The simulated Visual Studio installer exits with 1641. The installer warns, tells the user
    // to run morvel-init after the restart, waits for Enter, and installs nothing.
    auto r = f.init({"--default-toolchain", "none"}, "1\n\n", with({{"MORVEL_TEST_ONLY_VS_INSTALLER", "1641"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "warn: operation completed successfully, and reboot was initiated (exit code 1641)\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "Run morvel-init after restart to continue install")) << r.err;
    EXPECT_TRUE(r.out.ends_with("\nPress the Enter key to continue.\n")) << r.out;
    EXPECT_FALSE(fs::exists(f.h.brollo));
  }
  {
    SCOPED_TRACE("installer fails: reported, then the user goes on");
    Fixture f;
    // 1: run the simulated installer, which fails with 1602; y: go on anyway; 3: cancel at the
    // welcome menu. The run still exits 0.
    auto r = f.init({"--default-toolchain", "none"}, "1\ny\n3\n", with({{"MORVEL_TEST_ONLY_VS_INSTALLER", "1602"}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "error: failed to install Visual Studio: operation was canceled (exit code 1602)\n"))
        << r.err;
    EXPECT_TRUE(contains(r.out, "Welcome to Zarn!")) << r.out;
  }
  {
    SCOPED_TRACE("installer fails, yet the tools are there afterwards: only a warning with the SDK libraries");
    Fixture f;
    // An SDK lib folder holding kernel32.lib, found through LIB only when its path is listed
    // there.
    const fs::path lib = f.h.scratch / "sdk" / "lib";
    fs::create_directories(lib);
    write_file(lib / "kernel32.lib", "");
    // Both rounds share one Fixture. The simulated installer fails with 1602, yet cl.exe is then
    // reported present.
    for (bool sdk : {true, false}) {
      SCOPED_TRACE(sdk ? "SDK libraries found" : "no SDK libraries");
      auto env = with({{"MORVEL_TEST_ONLY_VS_INSTALLER", "1602,cl.exe"}});
      // A missing folder comes first in LIB, so the lookup has to go on to the second entry to
      // find the library.
      if (sdk) env["LIB"] = "/nowhere:" + lib.string();
      // With the SDK found, the failure is only a warning and "3" cancels at the welcome menu.
      // Without it the error stands, the user answers n, and no welcome is shown.
      auto r = f.init({"--default-toolchain", "none"}, sdk ? "1\n3\n" : "1\nn\n", env);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(contains(r.err, "warn: Visual Studio is installed but a problem occurred during installation\n"
                                "warn: operation was canceled (exit code 1602)\n"),
                sdk)
          << r.err;
      EXPECT_EQ(contains(r.err, "error: failed to install Visual Studio"), !sdk) << r.err;
      EXPECT_EQ(contains(r.out, "Welcome to Zarn!"), sdk) << r.out;
    }
  }
  {
    SCOPED_TRACE("-q shows the manual text; no stops the installer");
    Fixture f;
    // -q prints the manual steps and then asks to continue; "n" ends the run with exit 0 and no
    // brollo home.
    auto r = f.init({"-q", "--default-toolchain", "none"}, "n\n", msvc);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Check the box for \"Desktop development with C++\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nContinue? (y/N)\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Welcome to Zarn!")) << r.out;
    EXPECT_FALSE(fs::exists(f.h.brollo));
  }
}

}  // namespace
}  // namespace morvel::test
