// `show` and its subcommands, the override commands, and the quiet end of
// listings whose reader has gone, through the real executable.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/manager_names.hpp"
#include "support/toolchain_home.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;


TEST(Show, AnEmptyInstallation) {
  ToolchainHome h;
  auto r = h.run_manager({"show"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The installed list is empty, so its dashed rule is followed straight by the blank line that
  // opens the active section, and no toolchain name appears anywhere on stdout.
  EXPECT_EQ(r.out, "Default host: " + HOST + "\nmorvel home:  " + h.morvel.string() +
                       "\n\ninstalled toolchains\n--------------------\n\nactive toolchain\n----------------\n"
                       "no active toolchain\n");
  EXPECT_TRUE(contains(r.err, "warn: no toolchain installed and no default toolchain set")) << r.err;
}

// Two toolchains are set up, an official nightly and a linked folder named mine that the settings
// make the default, so the listing has one entry that is only installed and one that is active and
// default.
TEST(Show, ListsToolchainsAndTheActiveOneWithItsTargets) {
  ToolchainHome h;
  h.official_toolchain(NIGHTLY);
  auto mine = h.link_toolchain("mine");
  fs::create_directories(mine / "lib" / "zarnlib");
  // Of these three lines, only the zarn-std entries show up as installed targets below, as HOST
  // and wasm32-unknown-unknown; the zezid line adds no target.
  write_file(mine / "lib" / "zarnlib" / "components", "zarn-std-" + HOST + "\nzezid\nzarn-std-wasm32-unknown-unknown\n");
  h.settings("default_toolchain = \"mine\"\n");
  // The verbose listing below expects exactly this text as mine's version line, where nightly
  // shows mock 1.0.0 instead.
  write_file(mine / "bin" / "zezid.version", "zezid 9.9.9 (mine)\n");

  auto plain = h.run_manager({"show"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "Default host: " + HOST + "\nmorvel home:  " + h.morvel.string() +
                           "\n\ninstalled toolchains\n--------------------\n" + NIGHTLY + "\nmine (active, default)\n"
                           "\nactive toolchain\n----------------\nname: mine\nactive because: it's the default toolchain\n"
                           "installed targets:\n  " + HOST + "\n  wasm32-unknown-unknown\n");

  // The environment variable makes nightly active while mine stays the default, so the verbose
  // list marks them "(active)" and "(default)" separately rather than together.
  auto verbose = h.run_manager({"show", "--verbose"}, {{"MORVEL_TOOLCHAIN", "nightly"}});
  EXPECT_EQ(verbose.exit_code, 1) << "nightly has no installed manifest";
  EXPECT_TRUE(contains(verbose.out, NIGHTLY + " (active)\n  mock 1.0.0\n  path: " +
                                        (h.morvel / "toolchains" / NIGHTLY).string() + "\n\nmine (default)\n  zezid 9.9.9 (mine)\n  path: " +
                                        (h.morvel / "toolchains" / "mine").string() + "\n\nactive toolchain\n"))
      << verbose.out;
  EXPECT_TRUE(contains(verbose.out, "active because: overridden by environment variable MORVEL_TOOLCHAIN\ncompiler: "
                                    "mock 1.0.0\npath: "))
      << verbose.out;
  // The failure to list nightly's components goes to stderr, yet the listing before it is still
  // written to stdout.
  EXPECT_TRUE(contains(verbose.err, "toolchain '" + NIGHTLY + "' does not support components")) << verbose.err;

  // Colour is forced although stdout is a pipe; headings and their rules are wrapped in bold
  // bright green escapes, and the marker after a name in bold bright cyan, with the name itself
  // left plain.
  auto coloured = h.run_manager({"show"}, {{"MORVEL_TERM_COLOR", "always"}});
  EXPECT_TRUE(contains(coloured.out, "\x1b[1m\x1b[92mDefault host: \x1b[0m" + HOST + "\n")) << coloured.out;
  EXPECT_TRUE(contains(coloured.out, "\x1b[1m\x1b[92minstalled toolchains\x1b[0m\n\x1b[1m\x1b[92m--------------------\x1b[0m\n"))
      << coloured.out;
  EXPECT_TRUE(contains(coloured.out, "mine\x1b[1m\x1b[96m (active, default)\x1b[0m\n")) << coloured.out;
}

// The default toolchain is not installed, and auto_install is disabled so that `show` notes this
// instead of fetching it; the short name is reported with the host appended.
TEST(Show, AMissingActiveToolchainIsNotedNotFailed) {
  ToolchainHome h;
  h.settings("default_toolchain = \"beta\"\nauto_install = \"disable\"\n");
  auto r = h.run_manager({"show"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("name: beta-" + HOST + "\nactive because: it's the default toolchain\n")) << r.out;
  EXPECT_TRUE(contains(r.err, "info: the active toolchain `beta-" + HOST + "` is not installed\n")) << r.err;

  // Asked only for the active toolchain, the same missing install is an error with exit code 1
  // rather than a note.
  auto active = h.run_manager({"show", "active-toolchain"});
  EXPECT_EQ(active.exit_code, 1);
  EXPECT_TRUE(contains(active.err, "is not installed")) << active.err;
}

// Each case puts one source above the default, and the expected line names that source in
// parentheses after the toolchain.
TEST(Show, ActiveToolchainNamesEachSource) {
  ToolchainHome h;
  h.official_toolchain(STABLE);
  auto mine = h.link_toolchain("mine");
  h.settings("default_toolchain = \"stable\"\n");
  // Directory overrides are keyed and reported by canonical path, so the expected texts use the
  // canonical form of the work folder.
  const std::string work = fs::canonical(h.work).string();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string settings;  // extra lines
    std::string toolchain_file;
    std::string want;
  };
  const Case cases[] = {
      {"default", {}, {}, "", "", STABLE + " (default)\n"},
      {"environment", {}, {{"MORVEL_TOOLCHAIN", "mine"}}, "", "",
       "mine (overridden by environment variable MORVEL_TOOLCHAIN)\n"},
      {"environment path", {}, {{"MORVEL_TOOLCHAIN", mine.string()}}, "", "",
       mine.string() + " (overridden by environment variable MORVEL_TOOLCHAIN)\n"},
      {"command line", {"+mine"}, {}, "", "", "mine (overridden by +toolchain on the command line)\n"},
      {"directory override", {}, {}, "[overrides]\n\"" + work + "\" = \"mine\"\n", "",
       "mine (directory override for '" + work + "')\n"},
      {"toolchain file", {}, {}, "", "[toolchain]\nchannel = \"mine\"\n",
       "mine (overridden by '" + (h.work / "zarn-toolchain.toml").string() + "')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are rewritten and the toolchain file removed on every pass, so a source set by
    // one case never carries over into the next.
    h.settings("default_toolchain = \"stable\"\n" + c.settings);
    fs::remove(h.work / "zarn-toolchain.toml");
    if (!c.toolchain_file.empty()) write_file(h.work / "zarn-toolchain.toml", c.toolchain_file);
    auto args = c.args;
    // The +toolchain argument has to come before the subcommand, so the case's own arguments form
    // a prefix and `show active-toolchain` follows them.
    args.insert(args.end(), {"show", "active-toolchain"});
    auto r = h.run_manager(args, c.env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }

  fs::remove(h.work / "zarn-toolchain.toml");
  h.settings("default_toolchain = \"stable\"\n");
  // With --verbose the bare name is followed by lines for the reason, the compiler's version and
  // the toolchain's path.
  auto verbose = h.run_manager({"show", "active-toolchain", "--verbose"});
  EXPECT_EQ(verbose.out, STABLE + "\nactive because: it's the default toolchain\ncompiler: mock 1.0.0\npath: " +
                             (h.morvel / "toolchains" / STABLE).string() + "\n");
  // A path toolchain is shown by active-toolchain, but `show` lists no active one.
  auto show = h.run_manager({"show"}, {{"MORVEL_TOOLCHAIN", mine.string()}});
  EXPECT_TRUE(show.out.ends_with("----------------\nno active toolchain\n")) << show.out;
}

// With nothing set in the settings, the profile reads "default"; once a profile is set, `show
// profile` prints it unchanged.
TEST(Show, HomeAndProfile) {
  ToolchainHome h;
  EXPECT_EQ(h.run_manager({"show", "home"}).out, h.morvel.string() + "\n");
  EXPECT_EQ(h.run_manager({"show", "profile"}).out, "default\n");
  h.settings("profile = \"minimal\"\n");
  EXPECT_EQ(h.run_manager({"show", "profile"}).out, "minimal\n");
}

// Runs the manager with its standard output on a pipe whose reading end is
// already closed, so the first write fails with a broken pipe.
RunResult run_into_closed_pipe(const ToolchainHome& h, const std::vector<std::string>& args) {
  // Close-on-exec keeps these ends out of the child; only the copies made by dup2 below, which
  // lose that flag, survive the exec.
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // Stderr goes to a second pipe so that the test can read what the manager reports about the
  // failed write.
  int err_fds[2];
  EXPECT_EQ(::pipe2(err_fds, O_CLOEXEC), 0);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : h.env()) env_strings.push_back(k + "=" + v);
  env_strings.push_back("MORVEL_FORCE_ARG0=morvel");
  std::vector<char*> envp;
  // The pointers refer into env_strings and argv_strings, so both vectors must outlive the
  // posix_spawn call.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {"morvel"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_fds[1], 2);
  // The child starts in the work folder, the folder the listings and overrides refer to.
  posix_spawn_file_actions_addchdir_np(&fa, h.work.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, morvel_exe().c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  ::close(err_fds[1]);
  // Only stderr is collected; r.out stays empty because nothing ever reads stdout.
  RunResult r;
  EXPECT_EQ(rc, 0);
  char buf[4096];
  // End of file arrives only because the parent already closed its own copy of the write end;
  // without that, this loop would block for ever.
  for (ssize_t n; (n = ::read(err_fds[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
  ::close(err_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gets the shell's code, 128 plus the signal number: a SIGPIPE death
  // gives 141, which the listings must not show.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(BrokenPipe, ListingsEndQuietlyOthersReportIt) {
  ToolchainHome h;
  h.official_toolchain(STABLE);
  h.settings("default_toolchain = \"stable\"\nprofile = \"minimal\"\n");
  // Each of these commands writes a listing and must end with code 0 and say nothing on stderr;
  // two of them share the trace label "list".
  for (std::vector<std::string> args : {std::vector<std::string>{"show"}, {"show", "active-toolchain"},
                                        {"show", "home"}, {"toolchain", "list"}, {"override", "list"}}) {
    SCOPED_TRACE(args.back());
    auto r = run_into_closed_pipe(h, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // `show profile` is not a listing: the failed write is an error.
  auto profile = run_into_closed_pipe(h, {"show", "profile"});
  // For `show profile` the failed write is reported on stderr with the system's message and the
  // command exits with code 1.
  EXPECT_EQ(profile.exit_code, 1);
  EXPECT_TRUE(contains(profile.err, "Broken pipe")) << profile.err;
}

TEST(OverrideCommands, SetListAndUnsetAgainstTheSettingsFile) {
  ToolchainHome h;
  h.link_toolchain("mine");
  const std::string work = fs::canonical(h.work).string();
  auto other = h.scratch / "other";
  fs::create_directories(other);

  // Without --path the override is set for the working folder, and the message names that folder
  // uncanonicalised.
  auto set = h.run_manager({"override", "set", "mine"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_TRUE(contains(set.err, "info: override toolchain for " + h.work.string() + " set to mine\n")) << set.err;
  // The message names the folder as given; the key below is canonical.
  auto relative = h.run_manager({"override", "set", "mine", "--path", "../../../other"});
  EXPECT_EQ(relative.exit_code, 0) << relative.err;
  EXPECT_TRUE(contains(relative.err, "info: override toolchain for ../../../other set to mine\n")) << relative.err;
  // A folder that does not exist yet is stored as an absolute path.
  EXPECT_EQ(h.run_manager({"override", "set", "mine", "--path", "later/"}).exit_code, 0);
  // A relative path to a folder that does not exist is joined to the canonical work folder to form
  // the key.
  const std::string later = work + "/later";
  // The file lists other's key before work's although work was set first, so keys are not kept in
  // the order they were set.
  EXPECT_TRUE(contains(read_file(h.morvel / "settings.toml"), "[overrides]\n\"" + fs::canonical(other).string() +
                                                                "\" = \"mine\"\n\"" + work + "\" = \"mine\"\n\"" +
                                                                later + "\" = \"mine\"\n"))
      << read_file(h.morvel / "settings.toml");

  const std::string before = read_file(h.morvel / "settings.toml");
  // An override naming a toolchain that is not installed fails and leaves the settings file byte
  // for byte as it was.
  auto ghost = h.run_manager({"override", "set", "ghost", "--path", other.string()});
  EXPECT_EQ(ghost.exit_code, 1);
  EXPECT_EQ(read_file(h.morvel / "settings.toml"), before);

  auto list = h.run_manager({"override", "list"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // Each row pads the folder to 40 columns and the toolchain to 20, separated by a tab; a missing
  // folder gets " (not a directory)" before padding, and the list ends with an empty line.
  auto row = [](const std::string& dir, const std::string& name) { return fmt::format("{:<40}\t{:<20}\n", dir, name); };
  EXPECT_EQ(list.out, row(fs::canonical(other).string(), "mine") + row(work, "mine") +
                          row(later + " (not a directory)", "mine") + "\n");
  EXPECT_TRUE(contains(list.err, "info: you may remove overrides for non-existent directories with\n`morvel "
                                 "override unset --nonexistent`\n"))
      << list.err;

  // The relative path of a folder that does not exist matches what was stored.
  auto unset_later = h.run_manager({"override", "unset", "--path", "later"});
  EXPECT_EQ(unset_later.exit_code, 0) << unset_later.err;
  EXPECT_TRUE(contains(unset_later.err, "info: override toolchain for 'later' removed\n")) << unset_later.err;
  EXPECT_FALSE(contains(read_file(h.morvel / "settings.toml"), later));

  // Without --path the override of the working folder is removed; a second unset then finds none
  // and adds a hint about --path.
  auto unset_here = h.run_manager({"override", "unset"});
  EXPECT_TRUE(contains(unset_here.err, "info: override toolchain for '" + h.work.string() + "' removed\n"))
      << unset_here.err;
  auto again = h.run_manager({"override", "unset"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_TRUE(contains(again.err, "info: no override toolchain for '" + h.work.string() +
                                      "'\ninfo: you may use `--path <path>` option to remove override toolchain for a "
                                      "specific path\n"))
      << again.err;
  // When --path is given the hint about --path is left out.
  auto by_path = h.run_manager({"override", "unset", "--path", "/nowhere"});
  EXPECT_TRUE(contains(by_path.err, "info: no override toolchain for '/nowhere'\n")) << by_path.err;
  EXPECT_FALSE(contains(by_path.err, "--path <path>")) << by_path.err;
}

// --nonexistent removes overrides whose folders are missing and keeps the one for an existing
// folder, even when --path names that folder.
TEST(OverrideCommands, UnsetNonexistentRemovesOnlyMissingFolders) {
  ToolchainHome h;
  auto kept = h.scratch / "kept";
  fs::create_directories(kept);
  const std::string kept_key = fs::canonical(kept).string();
  h.settings("[overrides]\n\"/gone/b\" = \"stable\"\n\"/gone/a\" = \"nightly\"\n\"" + kept_key + "\" = \"beta\"\n");
  auto r = h.run_manager({"override", "unset", "--nonexistent", "--path", kept.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto a = r.err.find("info: override toolchain for '/gone/a' removed\n");
  auto b = r.err.find("info: override toolchain for '/gone/b' removed\n");
  EXPECT_NE(a, std::string::npos) << r.err;
  // /gone/a is reported before /gone/b although the settings list /gone/b first.
  EXPECT_LT(a, b);
  EXPECT_EQ(h.run_manager({"override", "list"}).out, fmt::format("{:<40}\t{:<20}\n", kept_key, "beta"));

  // With no missing folders left, the command only says so and the remaining override stays in
  // place.
  auto none = h.run_manager({"override", "unset", "--nonexistent"});
  EXPECT_TRUE(contains(none.err, "info: no nonexistent paths detected\n")) << none.err;
  EXPECT_EQ(h.run_manager({"override", "list"}).out, fmt::format("{:<40}\t{:<20}\n", kept_key, "beta"));
}

// With no overrides in the settings, the listing is a single line instead of rows.
TEST(OverrideCommands, NoOverridesAtAll) {
  ToolchainHome h;
  auto r = h.run_manager({"override", "list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "no overrides\n");
}

}  // namespace
}  // namespace morvel::test
