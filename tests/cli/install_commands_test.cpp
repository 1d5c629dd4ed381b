// The manager's install-road commands through the executable, from a
// distribution tree on disk and from the loopback server: `toolchain install`,
// `update` (also with one toolchain failing), `check` and its exit codes,
// `target` and `component` with their refusals, and the clean-up after
// `update`, which stays inside the morvel home.
#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "support/dist_tree.hpp"
#include "support/test_server.hpp"
#include "support/toolchain_home.hpp"
#include "unit/distribution/dist_support.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;
using dist::test::snapshot;

const std::string STABLE = "stable-x86_64-unknown-linux-gnu";
const std::string BETA = "beta-x86_64-unknown-linux-gnu";

struct Fixture {
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  std::optional<TestServer> server;  // set: the tree is served over HTTP
  DistChannel stable = standard_channel("stable", "2024-05-02", "1.80.0");

  explicit Fixture(bool loopback = false) {
    if (loopback) server.emplace();
    publish(stable);
  }
  void publish(const DistChannel& ch) {
    tree.publish(ch);
    if (!server) return;
    for (const auto& e : fs::recursive_directory_iterator(tree.root()))
      if (e.is_regular_file()) server->put("/" + fs::relative(e.path(), tree.root()).generic_string(), read_file(e.path()));
  }
  RunResult morvel(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) const {
    if (!env.contains("MORVEL_DIST_SERVER")) env["MORVEL_DIST_SERVER"] = server ? server->base() : tree.server();
    // These runs are about toolchains; the self-update step has its own tests.
    if (!env.contains("CI")) env["CI"] = "1";
    return h.run_manager(std::move(args), env);
  }
  fs::path toolchain(const std::string& name) const { return h.morvel / "toolchains" / name; }
  // The compiler version line a toolchain of `ch` reports.
  static std::string zezid(const DistChannel& ch) { return zezid_version_line(ch); }
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(InstallCommandsExe, InstallThenCheckAndUpdateFromEachServer) {
  for (bool loopback : {false, true}) {
    SCOPED_TRACE(loopback ? "loopback server" : "file:// tree");
    Fixture f(loopback);
    auto r = f.morvel({"toolchain", "install", "stable"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "\n  " + STABLE + " installed - " + Fixture::zezid(f.stable) + "\n\n");
    EXPECT_EQ(r.err, "info: syncing channel updates for " + STABLE + "\n"
                     "info: latest update on 2024-05-02 for version 1.80.0 (0000000 2024-05-02)\n"
                     "info: downloading 4 components\n"
                     "info: default toolchain set to " + STABLE + "\n");
    auto records = split_lines(read_file(f.toolchain(STABLE) / "lib/zarnlib/components"));
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::string>{"brollo-x86_64-unknown-linux-gnu", "zarn-docs",
                                                 "zarn-std-x86_64-unknown-linux-gnu", "zezid-x86_64-unknown-linux-gnu"}));
    EXPECT_TRUE(fs::exists(f.h.morvel / "update-hashes" / STABLE));

    auto again = f.morvel({"install", "stable"}, {{"CI", "1"}});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "\n  " + STABLE + " unchanged - " + Fixture::zezid(f.stable) + "\n\n");
    // Self update is off on CI: nothing said about it.
    EXPECT_EQ(again.err, "info: syncing channel updates for " + STABLE + "\n");

    auto home_before = snapshot(f.h.morvel);
    auto current = f.morvel({"check"}, {{"CI", "1"}});
    EXPECT_EQ(current.exit_code, 0) << current.err;
    EXPECT_EQ(current.out, STABLE + " - up to date: 1.80.0 (0000000 2024-05-02)\n");

    auto newer = standard_channel("stable", "2024-06-13", "1.81.0");
    f.publish(newer);
    auto news = f.morvel({"check", "--no-self-update"});
    EXPECT_EQ(news.exit_code, 100) << news.err;
    EXPECT_EQ(news.out, STABLE + " - update available: 1.80.0 (0000000 2024-05-02) -> 1.81.0 (0000000 2024-06-13)\n");
    EXPECT_EQ(news.err, "");
    EXPECT_EQ(snapshot(f.h.morvel), home_before);

    auto updated = f.morvel({"update"});
    EXPECT_EQ(updated.exit_code, 0) << updated.err;
    EXPECT_EQ(updated.out, "\n  " + STABLE + " updated - " + Fixture::zezid(newer) + " (from " + Fixture::zezid(f.stable) +
                               ")\n\n");
    EXPECT_TRUE(updated.err.ends_with("info: cleaning up downloads & tmp directories\n")) << updated.err;
    EXPECT_EQ(f.morvel({"check"}, {{"CI", "1"}}).exit_code, 0);
  }
}

TEST(InstallCommandsExe, UpdateGoesOnPastAFailedToolchain) {
  // The failing toolchain is first in the list in one row and last in the
  // other: a failure counts wherever it comes.
  for (bool stable_fails : {false, true}) {
    SCOPED_TRACE(stable_fails ? "stable (first) fails" : "beta (last) fails");
    Fixture f;
    const auto old_beta = standard_channel("beta", "2024-05-03", "1.81.0");
    f.publish(old_beta);
    ASSERT_EQ(f.morvel({"toolchain", "install", "stable", "beta"}).exit_code, 0);
    const std::string failing = stable_fails ? STABLE : BETA;
    auto failing_before = snapshot(f.toolchain(failing));

    auto new_stable = standard_channel("stable", "2024-06-13", "1.81.0");
    auto new_beta = standard_channel("beta", "2024-06-14", "1.82.0");
    f.publish(new_stable);
    f.publish(new_beta);
    // The failing channel's new compiler archive is gone from the server.
    for (auto c : {Compression::GZip, Compression::XZ, Compression::ZStd})
      fs::remove(f.tree.archive(stable_fails ? new_stable : new_beta, "zezid", std::string(ToolchainHome::HOST), c));

    auto r = f.morvel({"update"}, {{"CI", "1"}});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string stable_line = stable_fails ? STABLE + " update failed - " + Fixture::zezid(f.stable)
                                                 : STABLE + " updated - " + Fixture::zezid(new_stable) + " (from " +
                                                       Fixture::zezid(f.stable) + ")";
    const std::string beta_line = stable_fails ? BETA + " updated - " + Fixture::zezid(new_beta) + " (from " +
                                                     Fixture::zezid(old_beta) + ")"
                                               : BETA + " update failed - " + Fixture::zezid(old_beta);
    // Stable first in the summary whichever failed; the names are aligned.
    auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(lines[1].ends_with(stable_line)) << r.out;
    EXPECT_TRUE(lines[2].ends_with(beta_line)) << r.out;
    EXPECT_EQ(lines[1].find(" - "), lines[2].find(" - ")) << r.out;
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(contains(r.err, "error: component download failed for zezid-x86_64-unknown-linux-gnu\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("info: cleaning up downloads & tmp directories\n")) << r.err;
    EXPECT_EQ(snapshot(f.toolchain(failing)), failing_before);
  }
}

TEST(InstallCommandsExe, CheckSaysAnUpdateExistsWhicheverToolchainHasIt) {
  Fixture f;
  const auto old_beta = standard_channel("beta", "2024-05-03", "1.81.0");
  f.publish(old_beta);
  ASSERT_EQ(f.morvel({"install", "stable", "beta"}).exit_code, 0);
  // Only the first toolchain of the list has news: the answer is still 100.
  f.publish(standard_channel("stable", "2024-06-13", "1.81.0"));
  auto r = f.morvel({"check", "--no-self-update"});
  EXPECT_EQ(r.exit_code, 100) << r.err;
  EXPECT_EQ(r.out, STABLE + " - update available: 1.80.0 (0000000 2024-05-02) -> 1.81.0 (0000000 2024-06-13)\n" + BETA +
                       " - up to date: 1.81.0 (0000000 2024-05-03)\n");
}

TEST(InstallCommandsExe, ForcedUpdateOfAnUnchangedChannelFetchesNothing) {
  // The stored update hash decides, forced or not: the channel is unchanged.
  Fixture f(true);
  ASSERT_EQ(f.morvel({"install", "stable"}).exit_code, 0);
  auto before = snapshot(f.toolchain(STABLE));
  f.server->clear_requests();
  auto r = f.morvel({"update", "--force"}, {{"CI", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\n  " + STABLE + " unchanged - " + Fixture::zezid(f.stable) + "\n\n");
  for (const auto& req : f.server->requests()) EXPECT_FALSE(req.path.ends_with(".tar.xz") || req.path.ends_with(".tar.gz") || req.path.ends_with(".tar.zst")) << req.path;
  EXPECT_EQ(snapshot(f.toolchain(STABLE)), before);
}

TEST(InstallCommandsExe, CheckDrawsASpinnerPerToolchainOnATerminal) {
  Fixture f;
  f.publish(standard_channel("beta", "2024-05-03", "1.81.0"));
  ASSERT_EQ(f.morvel({"install", "stable", "beta"}).exit_code, 0);
  f.publish(standard_channel("beta", "2024-06-14", "1.82.0"));
  // The finished lines are longer than 80 columns: they are drawn whole all
  // the same, so the available version is never cut off.
  const std::pair<const char*, const char*> runs[] = {{"1", "80"}, {"3", "80"}, {"3", "200"}};
  for (auto [concurrent, width] : runs) {
    SCOPED_TRACE(std::string(concurrent) + " at once, " + width + " columns");
    auto r = f.morvel({"check", "--no-self-update"},
                      {{"MORVEL_TERM_PROGRESS_WHEN", "always"}, {"MORVEL_CONCURRENT_DOWNLOADS", concurrent}, {"MORVEL_TERM_WIDTH", width}});
    EXPECT_EQ(r.exit_code, 100) << r.err;
    auto up_to_date = r.out.rfind(STABLE + " - up to date: 1.80.0 (0000000 2024-05-02)");
    auto news = r.out.rfind(BETA + " - update available: 1.81.0 (0000000 2024-05-03) -> 1.82.0 (0000000 2024-06-14)");
    ASSERT_NE(up_to_date, std::string::npos) << r.out;
    ASSERT_NE(news, std::string::npos) << r.out;
    // The bars keep the list's order, and one blank line ends the display.
    EXPECT_LT(up_to_date, news);
    EXPECT_TRUE(r.out.ends_with("\n\n")) << r.out;
  }
}

TEST(InstallCommandsExe, CheckFailsWhenTheServerCannotBeAsked) {
  Fixture f;
  ASSERT_EQ(f.morvel({"install", "stable"}).exit_code, 0);
  auto before = snapshot(f.h.morvel);
  auto r = f.morvel({"check", "--no-self-update"}, {{"MORVEL_DIST_SERVER", "file://" + (f.h.scratch / "nowhere").string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_EQ(snapshot(f.h.morvel), before);

  // Nothing tracking a channel: nothing to say.
  Fixture empty;
  auto none = empty.morvel({"check", "--no-self-update"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
}

TEST(InstallCommandsExe, TargetAndComponentCommands) {
  Fixture f;
  ASSERT_EQ(f.morvel({"install", "stable"}).exit_code, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string err_part;
    bool changes;
  };
  const Case cases[] = {
      {"misspelt target", {"target", "add", "wasm32-unknown-unknowm"}, 1,
       "error: toolchain '" + STABLE + "' does not support target 'wasm32-unknown-unknowm'; did you mean 'wasm32-unknown-unknown'?", false},
      {"target the channel does not build", {"target", "add", "aarch64-apple-darwin"}, 1,
       "error: toolchain '" + STABLE + "' has no prebuilt artifacts available for target 'aarch64-apple-darwin'", false},
      {"all beside a name", {"target", "add", "all", "wasm32-unknown-unknown"}, 1,
       "error: `morvel target add all wasm32-unknown-unknown` includes `all`", false},
      {"misspelt component", {"component", "add", "zarn-analysys"}, 1,
       "error: toolchain '" + STABLE + "' does not contain component 'zarn-analysys' for target 'x86_64-unknown-linux-gnu'\n"
       "help: did you mean 'zarn-analysis'?", false},
      {"removing unknown components", {"component", "remove", "frob", "zarn-docs", "zarn-nope"}, 1,
       "info: removing component zarn-docs\nerror: toolchain '" + STABLE +
           "' does not contain these components:\n  - 'frob'\n  - 'zarn-nope'\n", true},
      // Listed without a target, and no component of that kind installed.
      {"removing a component not installed", {"component", "remove", "zarn-src"}, 1,
       "error: toolchain '" + STABLE + "' does not contain component 'zarn-src'\n", false},
      {"available target", {"target", "add", "wasm32-unknown-unknown"}, 0, "info: downloading component zarn-std\n", true},
      {"available component", {"component", "add", "zarn-src"}, 0, "info: downloading component zarn-src\n", true},
      {"the host's target while another is there", {"target", "remove", "x86_64-unknown-linux-gnu"}, 0,
       "warn: removing the default host target; proc-macros and build scripts might no longer build\n"
       "info: removing component zarn-std\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = snapshot(f.toolchain(STABLE));
    auto r = f.morvel(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(contains(r.err, c.err_part)) << r.err;
    EXPECT_EQ(snapshot(f.toolchain(STABLE)) != before, c.changes);
  }
  // zarn-docs went with the unknown names beside it.
  EXPECT_FALSE(fs::exists(f.toolchain(STABLE) / "lib/zarnlib/manifest-zarn-docs"));

  auto targets = f.morvel({"target", "list", "--installed"});
  EXPECT_EQ(targets.out, "wasm32-unknown-unknown\n");
  auto components = f.morvel({"component", "list", "--installed"});
  EXPECT_EQ(components.out,
            "brollo-x86_64-unknown-linux-gnu\nzarn-src\nzarn-std-wasm32-unknown-unknown\nzezid-x86_64-unknown-linux-gnu\n");
  auto all = f.morvel({"target", "list"}, {{"MORVEL_TERM_COLOR", "always"}});
  EXPECT_EQ(all.out, "\x1b[1mwasm32-unknown-unknown\x1b[0m \x1b[1m\x1b[96m(installed)\x1b[0m\nx86_64-unknown-linux-gnu\n");

  // The last standard library of the host: both warnings.
  Fixture g;
  ASSERT_EQ(g.morvel({"install", "stable"}).exit_code, 0);
  auto last = g.morvel({"target", "remove", "x86_64-unknown-linux-gnu"});
  EXPECT_EQ(last.exit_code, 0) << last.err;
  EXPECT_TRUE(contains(last.err, "warn: removing the default host target; proc-macros and build scripts might no longer build\n"
                                 "warn: removing the last target; no build targets will be available\n"))
      << last.err;
}

// The hint for a tool of a missing component names a component the
// toolchain has, and following it brings the tool.
TEST(InstallCommandsExe, TheMissingToolHintNamesAComponentThatCanBeAdded) {
  Fixture f;
  ASSERT_EQ(f.morvel({"install", "stable"}).exit_code, 0);
  ASSERT_EQ(f.morvel({"component", "remove", "zezid"}).exit_code, 0);
  auto hint = f.morvel({"which", "zarn-gdb"});
  EXPECT_EQ(hint.exit_code, 1);
  EXPECT_EQ(hint.err, "error: 'zarn-gdb' is not installed for the toolchain '" + STABLE +
                          "'.\nhelp: run `morvel component add zezid` to install it\n");
  auto added = f.morvel({"component", "add", "zezid"});
  EXPECT_EQ(added.exit_code, 0) << added.err;
  auto found = f.morvel({"which", "zezid"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out, (f.toolchain(STABLE) / "bin/zezid").string() + "\n");
}

// The self-update step after an install or a check, with the update server
// out of reach: the toolchain stays installed, and the report says so and
// how to leave the step out.
TEST(InstallCommandsExe, AFailedSelfUpdateStepSaysTheToolchainIsInstalled) {
  Fixture f;
  const std::map<std::string, std::optional<std::string>> env = {
      {"CI", std::nullopt}, {"MORVEL_CI", std::nullopt},
      {"MORVEL_UPDATE_ROOT", "file://" + (f.h.scratch / "no-update-server").string()}};
  auto r = f.morvel({"toolchain", "install", "stable"}, env);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("\nnote: the toolchain is installed; only the self-update step failed\nhelp: skip it "
                              "with `--no-self-update`, or turn it off with `morvel set auto-self-update disable`\n"))
      << r.err;
  EXPECT_TRUE(fs::exists(f.toolchain(STABLE) / "bin/zezid"));
  // `check` reports its toolchains and then fails the same way.
  auto checked = f.morvel({"check"}, env);
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_TRUE(contains(checked.out, STABLE + " - up to date: 1.80.0")) << checked.out;
  EXPECT_TRUE(checked.err.ends_with("\nnote: the toolchains are checked; only the self-update step failed\nhelp: skip "
                                    "it with `--no-self-update`, or turn it off with `morvel set auto-self-update disable`\n"))
      << checked.err;
  for (const std::vector<std::string>& skip : {std::vector<std::string>{"check", "--no-self-update"},
                                               std::vector<std::string>{"update", "--no-self-update"},
                                               std::vector<std::string>{"set", "auto-self-update", "disable"},
                                               std::vector<std::string>{"update"}}) {
    auto followed = f.morvel(skip, env);
    EXPECT_EQ(followed.exit_code, 0) << followed.err;
  }
}

TEST(InstallCommandsExe, InstallOptionsAndTheDefault) {
  Fixture f;
  f.publish(standard_channel("beta", "2024-05-03", "1.81.0"));
  f.publish(standard_channel("nightly", "2024-05-04", "1.82.0"));
  // The first install becomes the default; a later one does not, unless asked.
  ASSERT_EQ(f.morvel({"install", "beta"}).exit_code, 0);
  ASSERT_EQ(f.morvel({"install", "stable", "--override"}, {{"CI", "1"}}).exit_code, 0);
  auto settings = read_file(f.h.morvel / "settings.toml");
  EXPECT_TRUE(contains(settings, "default_toolchain = \"" + BETA + "\"")) << settings;
  EXPECT_TRUE(contains(settings, "\"" + (f.h.work).string() + "\" = \"" + STABLE + "\"")) << settings;

  // Installed and unchanged: --no-update does not even ask the server;
  // --default still makes it the default.
  auto r = f.morvel({"toolchain", "install", "stable", "--no-update", "--default"}, {{"CI", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\n  " + STABLE + " unchanged - " + Fixture::zezid(f.stable) + "\n\n");
  EXPECT_EQ(r.err, "info: default toolchain set to " + STABLE + "\n");

  // The hidden names of `toolchain install` install too.
  for (const char* alias : {"up", "update", "add"}) {
    auto a = f.morvel({"toolchain", alias, "nightly"}, {{"CI", "1"}});
    EXPECT_EQ(a.exit_code, 0) << a.err;
    EXPECT_TRUE(a.out.starts_with("\n  nightly-x86_64-unknown-linux-gnu ")) << a.out;
  }

  // A toolchain for another machine is refused before anything is fetched.
  auto other = f.morvel({"install", "stable-aarch64-apple-darwin"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_TRUE(contains(other.err, "aarch64-apple-darwin")) << other.err;
  EXPECT_FALSE(fs::exists(f.toolchain("stable-aarch64-apple-darwin")));

  // No names: the active toolchain (the override here) is already there.
  auto active = f.morvel({"install"}, {{"CI", "1"}});
  EXPECT_EQ(active.exit_code, 0) << active.err;
  EXPECT_EQ(active.err, "info: using existing install for " + STABLE + "\n"
                        "info: the active toolchain `" + STABLE + "` has been installed\n"
                        "info: it's active because: directory override for '" + f.h.work.string() + "'\n");
  // Nothing selected at all: the error, no summary.
  Fixture none;
  auto nothing = none.morvel({"install"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_TRUE(nothing.err.starts_with("error: morvel could not choose a version of morvel to run")) << nothing.err;

  // Updating with no channel toolchain: said, and no summary.
  auto nothing_to_update = none.morvel({"update"}, {{"CI", "1"}});
  EXPECT_EQ(nothing_to_update.exit_code, 0);
  EXPECT_EQ(nothing_to_update.out, "");
  EXPECT_TRUE(contains(nothing_to_update.err, "info: no updatable toolchains installed\n")) << nothing_to_update.err;
}

TEST(InstallCommandsExe, CustomToolchainListsItsRecordsAndCannotChange) {
  Fixture f;
  auto dir = f.h.link_toolchain("mine");
  fs::create_directories(dir / "lib/zarnlib");
  write_file(dir / "lib/zarnlib/components", "zezid\nzarn-std-x86_64-unknown-linux-gnu\n");
  write_file(dir / "lib/zarnlib/zarn-installer-version", "3");
  f.h.settings("default_toolchain = \"mine\"\n");
  auto targets = f.morvel({"target", "list"});
  EXPECT_EQ(targets.exit_code, 0) << targets.err;
  EXPECT_EQ(targets.out, "x86_64-unknown-linux-gnu (installed)\n");
  auto components = f.morvel({"component", "list", "--quiet"});
  EXPECT_EQ(components.out, "zezid\nzarn-std-x86_64-unknown-linux-gnu\n");
  auto add = f.morvel({"component", "add", "zarn-src"});
  EXPECT_EQ(add.exit_code, 1);
  EXPECT_TRUE(contains(add.err, "mine")) << add.err;
}

// `update` ends by clearing the download cache and the temporary area of
// what morvel left there, and of nothing else.
TEST(InstallCommandsExe, UpdateCleansOnlyInsideTheHome) {
  Fixture f;
  ASSERT_EQ(f.morvel({"install", "stable"}).exit_code, 0);
  // The user's files in the downloads folder itself, named as a user names
  // them (one much like a partial download).
  const fs::path downloads = f.h.morvel / "downloads";
  const std::vector<std::string> users = {"iso/debian.iso", "movie.mkv", "notes.partial", "readme"};
  for (const auto& name : users) write_file(downloads / name, name);
  auto kept = f.morvel({"update"}, {{"CI", "1"}});
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  for (const auto& name : users) EXPECT_EQ(read_file(downloads / name), name);

  // The user's own folder, reachable through links where the downloads and
  // the temporary files would be.
  auto mine = f.h.scratch / "mine";
  fs::create_directories(mine / "sub");
  write_file(mine / "keep", "precious");
  write_file(mine / "sub/keep", "precious");
  fs::remove_all(f.h.morvel / "downloads");
  fs::remove_all(f.h.morvel / "tmp");
  fs::create_directory_symlink(mine, f.h.morvel / "downloads");
  fs::create_directory_symlink(mine / "sub", f.h.morvel / "tmp");

  auto r = f.morvel({"update"}, {{"CI", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(mine / "keep"), "precious");
  EXPECT_EQ(read_file(mine / "sub/keep"), "precious");
  EXPECT_TRUE(contains(r.err, "warn: unable to clean up")) << r.err;
}

}  // namespace
}  // namespace morvel::test
