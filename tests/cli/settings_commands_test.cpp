// The `set` commands through the real executable: each writes exactly its
// own key, a refused value leaves the settings file byte for byte as it was,
// and setters running at the same time never lose each other's change. What
// stands at the settings file's place: a link to a file is read and written
// through; a folder is read as no file but never written over; anything
// else that cannot be read as settings fails every run (tool calls included)
// and is left as it was.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "support/planted.hpp"
#include "support/toolchain_home.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;
using settings::Settings;

Settings base_settings() {
  Settings s;
  s.default_toolchain = "stable";
  s.overrides = {{"/srv/project", "nightly"}};
  return s;
}

TEST(SetCommands, EachWritesOnlyItsKey) {
  struct Case {
    std::vector<std::string> args;
    void (*change)(Settings&);
    std::string log;  // empty: no message
  };
  const Case cases[] = {
      {{"set", "default-host", "i686-unknown-linux-gnu"},
       [](Settings& s) { s.default_host_tuple = "i686-unknown-linux-gnu"; }, ""},
      {{"set", "profile"}, [](Settings& s) { s.profile = toolchain::Profile::Default; }, "profile set to default"},
      {{"set", "profile", "complete"}, [](Settings& s) { s.profile = toolchain::Profile::Complete; },
       "profile set to complete"},
      {{"set", "auto-self-update", "check-only"},
       [](Settings& s) { s.auto_self_update = settings::SelfUpdateMode::CheckOnly; },
       "auto-self-update mode set to check-only"},
      {{"set", "auto-self-update"}, [](Settings& s) { s.auto_self_update = settings::SelfUpdateMode::Enable; },
       "auto-self-update mode set to enable"},
      {{"set", "auto-install", "disable"}, [](Settings& s) { s.auto_install = settings::AutoInstallMode::Disable; },
       "setting auto install mode to disable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    ToolchainHome h;
    write_file(h.morvel / "settings.toml", base_settings().stringify());
    auto r = h.run_manager(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Settings want = base_settings();
    c.change(want);
    EXPECT_EQ(read_file(h.morvel / "settings.toml"), want.stringify());
    if (c.log.empty()) EXPECT_EQ(r.err.find("info:"), std::string::npos) << r.err;
    else EXPECT_NE(r.err.find("info: " + c.log + "\n"), std::string::npos) << r.err;
  }
}

TEST(SetCommands, RefusedValuesLeaveTheFileAsItWas) {
  struct Case {
    std::vector<std::string> args;
    std::string settings;
    std::string error;
  };
  const std::string hand_written = "# kept as typed\nversion = \"12\"\nprofile   =  \"minimal\"\n";
  const Case cases[] = {
      {{"set", "profile", "maximal"}, hand_written, "invalid value 'maximal' for '[PROFILE_NAME]'"},
      {{"set", "auto-self-update", "sometimes"}, hand_written, "invalid value 'sometimes'"},
      {{"set", "auto-install", "maybe"}, hand_written, "invalid value 'maybe'"},
      {{"set", "default-host", "-"}, hand_written, "Provided host '-'"},
      {{"set", "profile", "minimal"}, "version = [\n", "could not parse settings file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    ToolchainHome h;
    write_file(h.morvel / "settings.toml", c.settings);
    auto r = h.run_manager(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(read_file(h.morvel / "settings.toml"), c.settings);
  }
}

TEST(SetCommands, ConcurrentSettersKeepEveryChange) {
  const std::vector<std::vector<std::string>> setters = {
      {"set", "profile", "minimal"},
      {"set", "auto-install", "disable"},
      {"set", "auto-self-update", "disable"},
      {"set", "default-host", "i686-unknown-linux-gnu"},
  };
  Settings want;
  want.profile = toolchain::Profile::Minimal;
  want.auto_install = settings::AutoInstallMode::Disable;
  want.auto_self_update = settings::SelfUpdateMode::Disable;
  want.default_host_tuple = "i686-unknown-linux-gnu";
  // A lost change needs two runs to read the file before either writes it;
  // a few rounds make that near certain when the writers do not serialise.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ToolchainHome h;
    std::vector<RunResult> results(setters.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < setters.size(); ++i)
      threads.emplace_back([&, i] { results[i] = h.run_manager(setters[i]); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(h.morvel / "settings.toml"), want.stringify());
  }
}

TEST(SelfUpgradeData, EmptiesAnOldHomeButKeepsLinkedFolders) {
  ToolchainHome h;
  h.official_toolchain("stable-" + std::string(ToolchainHome::HOST));
  auto mine = h.link_toolchain("mine");
  write_file(h.morvel / "update-hashes" / ("stable-" + std::string(ToolchainHome::HOST)), "abc");
  write_file(h.morvel / "settings.toml", "version = \"2\"\ndefault_toolchain = \"stable\"\n");
  auto r = h.run_manager({"self", "upgrade-data"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("info: upgrading metadata version from 2 to 12\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(h.morvel / "toolchains"));
  EXPECT_TRUE(std::filesystem::is_empty(h.morvel / "update-hashes"));
  EXPECT_TRUE(std::filesystem::is_regular_file(mine / "bin" / "zezid"));
  Settings want;
  want.default_toolchain = "stable";
  EXPECT_EQ(read_file(h.morvel / "settings.toml"), want.stringify());
  // No warning about an empty installation: this command is not followed by one.
  EXPECT_EQ(r.err.find("no toolchain installed"), std::string::npos) << r.err;

  auto again = h.run_manager({"self", "upgrade-data"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("nothing to upgrade: metadata version is already '12'"), std::string::npos) << again.err;
}

TEST(SettingsFile, WhatCannotBeReadFailsEveryRunAndIsLeftAsItWas) {
  const std::string too_large = fmt::format("larger than {} bytes", settings::SETTINGS_FILE_LIMIT);
  std::vector<Planted> cases = not_regular_files();
  // Read as no file: see the next test.
  std::erase_if(cases, [](const Planted& c) { return std::string_view(c.name) == "a folder"; });
  cases.push_back({"a file one byte over the bound",
                   [](const fs::path& p, const fs::path&) {
                     std::string text = "version = \"12\"\ndefault_toolchain = \"dflt\"\n";
                     text.resize(settings::SETTINGS_FILE_LIMIT + 1, '#');
                     write_file(p, text);
                     return true;
                   },
                   too_large});
  // Refused by the size the file claims, before any of it is read.
  cases.push_back({"a sparse file of 3 GiB",
                   [](const fs::path& p, const fs::path&) {
                     write_file(p, "");
                     return ::truncate(p.c_str(), std::int64_t{3} << 30) == 0;
                   },
                   too_large});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolchainHome h;
    h.link_toolchain("dflt");
    const fs::path path = h.morvel / "settings.toml";
    const fs::path other = h.scratch / "other";
    fs::create_directories(other);
    if (!c.plant(path, other)) {
      std::printf("case skipped: %s (%s)\n", c.name, std::strerror(errno));
      continue;
    }
    const auto home_before = entries_of(h.morvel);
    const auto other_before = entries_of(other);
    const std::string want = "error: could not read settings file: '" + path.string() + "': " + c.why + "\n";

    auto tool = h.run_proxy("zezid", {});
    ASSERT_EQ(tool.exit_code, 1) << tool.err;
    EXPECT_EQ(tool.out, "");
    EXPECT_EQ(tool.err, want);

    auto set = h.run_manager({"set", "profile", "minimal"});
    ASSERT_EQ(set.exit_code, 1) << set.err;
    EXPECT_EQ(set.err, want);
    EXPECT_EQ(entries_of(h.morvel), home_before);
    EXPECT_EQ(entries_of(other), other_before);
  }
}

// A folder (or a link to one) where the settings file belongs holds no
// settings: runs read the defaults, and a change is refused, naming it.
TEST(SettingsFile, AFolderIsReadAsNoFileAndNeverWrittenOver) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a link to a folder" : "a folder");
    ToolchainHome h;
    h.link_toolchain("dflt");
    const fs::path path = h.morvel / "settings.toml";
    const fs::path folder = linked ? h.scratch / "other" : path;
    fs::create_directories(folder);
    if (linked) fs::create_symlink(folder, path);
    const auto home_before = entries_of(h.morvel);

    auto tool = h.run_proxy("zezid", {});
    EXPECT_EQ(tool.exit_code, 1);
    EXPECT_NE(tool.err.find("no default is configured"), std::string::npos) << tool.err;
    auto listed = h.run_manager({"toolchain", "list"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "dflt\n");

    auto set = h.run_manager({"set", "profile", "minimal"});
    ASSERT_EQ(set.exit_code, 1) << set.err;
    EXPECT_EQ(set.err, "error: could not write settings file: '" + path.string() + "': not a regular file\n");
    EXPECT_EQ(entries_of(h.morvel), home_before);
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

TEST(SettingsFile, ALinkIsReadAndWrittenThroughAndKept) {
  struct Case {
    const char* name;
    std::string target_text;  // empty: the link points to nothing
    std::string tool_out;     // part of what the proxy's tool says
    std::string tool_err;     // part of what the proxy says
  };
  const Case cases[] = {
      {"a link to a file", "version = \"12\"\ndefault_toolchain = \"dflt\"\n", "toolchain: dflt\n", ""},
      // As no file: the defaults, and the first change creates the file the
      // link names.
      {"a link to nothing", "", "", "no default is configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolchainHome h;
    h.link_toolchain("dflt");
    const fs::path path = h.morvel / "settings.toml";
    const fs::path target = h.scratch / "dotfiles" / "morvel.toml";
    fs::create_directories(target.parent_path());
    if (!c.target_text.empty()) write_file(target, c.target_text);
    fs::create_symlink("../../dotfiles/morvel.toml", path);

    auto tool = h.run_proxy("zezid", {});
    EXPECT_NE(tool.out.find(c.tool_out), std::string::npos) << tool.out;
    EXPECT_NE(tool.err.find(c.tool_err), std::string::npos) << tool.err;

    auto set = h.run_manager({"set", "profile", "minimal"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    ASSERT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), "../../dotfiles/morvel.toml");
    Settings want = c.target_text.empty() ? Settings{} : Settings::parse(c.target_text).value();
    want.profile = toolchain::Profile::Minimal;
    EXPECT_EQ(read_file(target), want.stringify());
  }
}

}  // namespace
}  // namespace morvel::test
