/*
 * Tests opening, existence checks and removal of toolchains under a throwaway morvel home, and
 * tool lookup through create_command and command. Fixture builds a test Process and a config::Cfg
 * from the home's environment plus any extra variables; the tests fill extra and write settings
 * before calling make. Lookup is checked for paths under the toolchain's bin, bare names,
 * diagnoses once ZARN_RECURSION_COUNT reaches twenty, fallback to an installed channel's brollo,
 * and the environment given to the child. A stub installed with set_component_state_reader
 * supplies component states for official toolchains.
 */
#include "local/toolchain.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "local/active.hpp"
#include "support/toolchain_home.hpp"
#include "utils/utils.hpp"

namespace morvel::local {
namespace {

namespace fs = std::filesystem;
using toolchain::LocalToolchainName;

// The host tuple as worked out from an empty test environment, used to build official names such
// as "nightly-" plus the tuple.
std::string host() { return toolchain::TargetTuple::from_host(Process::for_test({}))->text; }

LocalToolchainName custom(const char* name) { return LocalToolchainName(*toolchain::CustomToolchainName::parse(name)); }
LocalToolchainName official(const std::string& text) {
  return LocalToolchainName(*toolchain::ToolchainName::parse(text));
}

struct Fixture {
  test::ToolchainHome h;
  std::map<std::string, std::string> extra;
  std::optional<Process> process;
  std::optional<config::Cfg> cfg;

  config::Cfg& make() {
    auto env = h.env();
    // Dropped so the config works out the host without an override, as host() does, and names
    // built with host() match it.
    env.erase("MORVEL_OVERRIDE_HOST_TUPLE");
    for (const auto& [k, v] : extra) env[k] = v;
    // Stored in the fixture before the config is built from it, so the process outlives every use
    // of cfg within a test.
    process.emplace(Process::for_test(env));
    auto c = config::Cfg::from_env(h.work, config::Quiet::No, config::AllowAutoInstall::Yes, *process);
    EXPECT_TRUE(c) << c.error().to_alternate_string();
    cfg.emplace(std::move(*c));
    return *cfg;
  }
};

TEST(Toolchain, OpenTellsWhetherAMissingToolchainIsTheActiveOne) {
  Fixture f;
  f.h.settings("default_toolchain = \"nightly\"\n");
  auto& cfg = f.make();
  const std::string nightly = "nightly-" + host();
  struct Case {
    LocalToolchainName name;
    std::string want;
  };
  // nightly is the default, so its help line needs no name. beta is not, so the install command
  // names it. A custom toolchain gets no help line at all.
  const Case cases[] = {
      {official(nightly), "toolchain '" + nightly + "' is not installed\nhelp: run `morvel toolchain install` to install it"},
      {official("beta-" + host()),
       "toolchain 'beta-" + host() + "' is not installed\nhelp: run `morvel toolchain install beta-" + host() +
           "` to install it"},
      {custom("mine"), "toolchain 'mine' is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto tc = Toolchain::open(cfg, c.name);
    ASSERT_FALSE(tc);
    EXPECT_EQ(tc.error().message(), c.want);
  }
}

TEST(Toolchain, ExistsFollowsLinksAndCreatesNothing) {
  Fixture f;
  auto& cfg = f.make();
  f.h.link_toolchain("linked");
  // A link whose target does not exist.
  fs::create_directory_symlink(f.h.scratch / "gone", f.h.morvel / "toolchains" / "dangling");
  EXPECT_EQ(Toolchain::exists(cfg, custom("linked")), true);
  EXPECT_EQ(Toolchain::exists(cfg, custom("dangling")), false);
  EXPECT_EQ(Toolchain::exists(cfg, custom("absent")), false);
  // With the toolchains folder gone, exists must answer false without creating the folder again.
  fs::remove_all(f.h.morvel / "toolchains");
  EXPECT_EQ(Toolchain::exists(cfg, custom("linked")), false);
  EXPECT_FALSE(fs::exists(f.h.morvel / "toolchains"));
}

TEST(Toolchain, RemovingALinkedToolchainKeepsTheUsersFolder) {
  Fixture f;
  auto& cfg = f.make();
  auto user = f.h.link_toolchain("mine");
  test::write_file(user / "src" / "work.txt", "keep me");
  ASSERT_TRUE(Toolchain::remove(cfg, custom("mine")));
  // symlink_status looks at the link itself, so this passes only if the link was removed and not
  // just emptied through it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.h.morvel / "toolchains" / "mine")));
  EXPECT_EQ(test::read_file(user / "src" / "work.txt"), "keep me");
  EXPECT_TRUE(fs::exists(user / "bin" / "zezid"));

  // A dangling link goes too, and removing what is not there is no error.
  fs::create_directory_symlink(f.h.scratch / "gone", f.h.morvel / "toolchains" / "dangling");
  ASSERT_TRUE(Toolchain::remove(cfg, custom("dangling")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.h.morvel / "toolchains" / "dangling")));
  // No toolchain of this name exists.
  EXPECT_TRUE(Toolchain::remove(cfg, custom("self")));
}

TEST(Toolchain, RemovingAnOfficialToolchainRemovesItsUpdateHash) {
  Fixture f;
  auto& cfg = f.make();
  const std::string desc = "stable-" + host();
  auto dir = f.h.official_toolchain(desc);
  // Official toolchains keep an update hash file named after the full toolchain name.
  test::write_file(f.h.morvel / "update-hashes" / desc, "hash");
  ASSERT_TRUE(Toolchain::remove(cfg, official(desc)));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(f.h.morvel / "update-hashes" / desc));
  // Without an update hash it still goes.
  f.h.official_toolchain(desc);
  ASSERT_TRUE(Toolchain::remove(cfg, official(desc)));
  EXPECT_FALSE(fs::exists(dir));

  fs::create_directories(f.h.scratch / "p" / "bin");
  // Removing a toolchain named by a filesystem path is an error.
  auto path_name = LocalToolchainName(*toolchain::PathBasedToolchainName::parse(f.h.scratch / "p"));
  auto r = Toolchain::remove(cfg, path_name);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Cannot remove a path based toolchain");
}

TEST(Toolchain, ZezidVersion) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;
  };
  // The mock tool prints MOCK_TOOL_VERSION and exits with MOCK_EXIT_CODE, and the MOCK_*_BYTES
  // variables give it extra output. Only the first line is kept, with a trailing '\r' removed.
  // Three million bytes on each stream must not stall the read, and a non-zero exit gives a fixed
  // error text.
  const Case cases[] = {
      {"first line", {{"MOCK_TOOL_VERSION", "zezid 1.2.3 (abc 2024-01-01)"}}, "zezid 1.2.3 (abc 2024-01-01)"},
      {"CRLF removed", {{"MOCK_TOOL_VERSION", "zezid 1.0\r"}}, "zezid 1.0"},
      {"nothing printed", {{"MOCK_TOOL_VERSION", ""}}, ""},
      {"a chatty compiler does not stall",
       {{"MOCK_TOOL_VERSION", "zezid 2.0"}, {"MOCK_STDOUT_BYTES", "3000000"}, {"MOCK_STDERR_BYTES", "3000000"}},
       "zezid 2.0"},
      {"failure", {{"MOCK_EXIT_CODE", "3"}}, "(error reading zarnc version)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto& cfg = f.make();
    f.h.link_toolchain("mine");
    // The child inherits this process's environment.
    for (const auto& [k, v] : c.env) ::setenv(k.c_str(), v.c_str(), 1);
    auto tc = Toolchain::open(cfg, custom("mine"));
    ASSERT_TRUE(tc);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tc->zezid_version(), c.want);
    // A read that stalls, as the chatty case could, fails this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Removed again so later cases and tests do not inherit them.
    for (const auto& [k, v] : c.env) ::unsetenv(k.c_str());
  }
  Fixture f;
  // At depth twenty a missing tool is an error rather than a bare command, so a toolchain with no
  // tools reports zarnc as absent.
  f.extra["ZARN_RECURSION_COUNT"] = "20";
  auto& cfg = f.make();
  f.h.link_toolchain("empty", {});
  EXPECT_EQ(Toolchain::open(cfg, custom("empty"))->zezid_version(), "(zarnc does not exist)");
}

TEST(ToolLookup, CreateCommand) {
  Fixture f;
  auto& cfg = f.make();
  // Only zezid is installed in this toolchain.
  auto dir = f.h.link_toolchain("mine", {"zezid"});
  fs::create_directories(dir / "bin" / "tolsk");  // a folder is no tool
  auto tc = Toolchain::open(cfg, custom("mine"));
  ASSERT_TRUE(tc);
  auto present = tc->create_command("zezid");
  ASSERT_TRUE(present);
  // The path goes through the link under toolchains, not through the folder it points to.
  EXPECT_EQ(present->program(), f.h.morvel / "toolchains" / "mine" / "bin" / "zezid");
  EXPECT_EQ(present->get_env("MORVEL_TOOLCHAIN"), "mine");
  // A name that is missing, or that names only a folder, gives a command of the bare name.
  for (const char* missing : {"revoved", "tolsk"}) {
    SCOPED_TRACE(missing);
    auto bare = tc->create_command(missing);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->program(), missing);
  }
}

TEST(ToolLookup, MissingToolsAreDiagnosedAtDepthTwenty) {
  // "+20" counts as twenty here as well, matching the unsigned reading of the count. 19 is still
  // below the limit and gives a command.
  for (const char* depth : {"19", "20", "+20"}) {
    SCOPED_TRACE(depth);
    Fixture f;
    f.extra["ZARN_RECURSION_COUNT"] = depth;
    auto& cfg = f.make();
    f.h.link_toolchain("mine");
    auto cmd = Toolchain::open(cfg, custom("mine"))->create_command("revoved");
    if (std::string(depth) == "19") {
      ASSERT_TRUE(cmd);
      continue;
    }
    ASSERT_FALSE(cmd);
    EXPECT_EQ(cmd.error().message(),
              "'revoved' is not installed for the custom toolchain 'mine'.\nnote: this is a custom toolchain, which "
              "cannot use `morvel component add`\nhelp: if you built this toolchain from source, and used `morvel "
              "toolchain link`, then you may be able to build the component with `x.py`");
  }
}

TEST(ToolLookup, OfficialToolchainDiagnosisFromComponentStates) {
  const std::string desc = "nightly-" + host();
  struct Case {
    const char* tool;
    std::vector<ComponentState> rows;
    const char* default_toolchain;
    std::string want;
  };
  // Each case stubs the component rows. A tool that no component provides is an unknown binary. A
  // providing component with no row is missing from the toolchain. A row with both flags false is
  // not available. An installed zezid without revoved makes revoved not applicable. A row with the
  // first flag false and the second true is not installed, and the add hint names --toolchain only
  // when the toolchain is not the default.
  const Case cases[] = {
      {"zarn-analyzer", {}, "nightly", "Unknown binary 'zarn-analyzer' in official toolchain '" + desc + "'."},
      {"tolsk", {{"zezid", true, true}}, "nightly",
       "the toolchain '" + desc + "' has no component 'tolsk', which provides 'tolsk'\nhelp: run `morvel component " +
           "list --toolchain " + desc + "` to see the components it has"},
      {"tolsk", {{"tolsk", false, false}}, "nightly",
       "the 'tolsk' component which provides the command 'tolsk' is not available for the '" + desc + "' toolchain"},
      {"revoved", {{"zezid", true, true}}, "nightly",
       "the 'revoved' binary, normally provided by the 'zezid' component, is not applicable to the '" + desc +
           "' toolchain"},
      {"brollo-fmt", {{"vediviz", false, true}}, "nightly",
       "'brollo-fmt' is not installed for the toolchain '" + desc +
           "'.\nhelp: run `morvel component add vediviz` to install it"},
      {"brollo-fmt", {{"vediviz", false, true}}, "stable",
       "'brollo-fmt' is not installed for the toolchain '" + desc + "'.\nhelp: run `morvel component add --toolchain " +
           desc + " vediviz` to install it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Fixture f;
    f.h.settings(fmt::format("default_toolchain = \"{}\"\n", c.default_toolchain));
    f.extra["ZARN_RECURSION_COUNT"] = "20";
    auto& cfg = f.make();
    f.h.official_toolchain(desc);
    // Stands in for reading the toolchain's components; cleared right after so later tests use the
    // real reader.
    set_component_state_reader([&](const Toolchain&) -> Result<std::vector<ComponentState>> { return c.rows; });
    auto cmd = Toolchain::open(cfg, official(desc))->create_command(c.tool);
    set_component_state_reader(nullptr);
    ASSERT_FALSE(cmd);
    EXPECT_EQ(cmd.error().message(), c.want);
  }
}

TEST(ToolLookup, ComponentForBin) {
  struct Case {
    const char* tool;
    std::optional<std::string_view> want;
  };
  // A trailing ".exe" is dropped before matching, the match is case-sensitive, and ".exe" alone
  // names nothing.
  const Case cases[] = {{"revoved", "zezid"},       {"revoved.exe", "zezid"}, {"ZEZID.EXE", std::nullopt},
                        {"brollo-fmt", "vediviz"},  {"snarp-driver", "snarp"}, {"zarn-analyzer", std::nullopt},
                        {".exe", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(component_for_bin(c.tool), c.want);
  }
}

TEST(ToolLookup, BrolloFallsBackToAnInstalledChannel) {
  Fixture f;
  auto& cfg = f.make();
  f.h.link_toolchain("mine");
  // The custom toolchain has no brollo of its own, so brollo must come from an installed channel.
  f.h.official_toolchain("beta-" + host(), {"brollo"});
  f.h.official_toolchain("stable-" + host(), {"brollo"});
  // A stale file at the fallback path must be replaced.
  test::write_file(f.h.morvel / "fallback" / "brollo", "stale");
  auto cmd = Toolchain::open(cfg, custom("mine"))->command("brollo");
  ASSERT_TRUE(cmd) << cmd.error().to_alternate_string();
  EXPECT_EQ(cmd->program(), f.h.morvel / "fallback" / "brollo");
  EXPECT_EQ(cmd->get_env("MORVEL_TOOLCHAIN"), "mine");
  struct stat linked {}, beta {};
  ASSERT_EQ(::stat(cmd->program().c_str(), &linked), 0);
  ASSERT_EQ(::stat((f.h.morvel / "toolchains" / ("beta-" + host()) / "bin" / "brollo").c_str(), &beta), 0);
  // Same inode: the fallback is a hard link to beta's brollo, not a copy, and beta is chosen even
  // though stable is also installed.
  EXPECT_EQ(linked.st_ino, beta.st_ino);

  // An official toolchain never falls back.
  f.h.official_toolchain("nightly-" + host());
  // nightly has no brollo either, yet the command stays the bare name with no fallback.
  auto own = Toolchain::open(cfg, official("nightly-" + host()))->command("brollo");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->program(), "brollo");
}

TEST(ToolLookup, AnalyzerFromPathSkipsThisExecutable) {
  Fixture f;
  // Through the hard link, the first PATH entry holds this very test executable under another
  // name. Lookup must pass over it and take the mock in b/bin.
  auto self = *utils::current_exe();
  fs::create_directories(f.h.scratch / "a");
  fs::create_directories(f.h.scratch / "b");
  fs::create_hard_link(self, f.h.scratch / "a" / "zarn-analyzer");
  test::install_mock_tool(f.h.scratch / "b", "zarn-analyzer");
  f.extra["PATH"] = (f.h.scratch / "a").string() + ":" + (f.h.scratch / "b" / "bin").string();
  auto& cfg = f.make();
  f.h.link_toolchain("mine");
  auto cmd = Toolchain::open(cfg, custom("mine"))->command("zarn-analyzer");
  ASSERT_TRUE(cmd) << cmd.error().to_alternate_string();
  EXPECT_EQ(cmd->program(), f.h.scratch / "b" / "bin" / "zarn-analyzer");
  EXPECT_EQ(cmd->get_env("MORVEL_TOOLCHAIN"), "mine");
}

TEST(ToolLookup, BrolloIsRepointedOnlyFromALinkToThisProgram) {
  struct Case {
    const char* name;
    bool symlink_to_morvel;
    bool want_repointed;
  };
  // BROLLO names a proxy file. Only when it is a symlink to scratch/bin/morvel is the child's
  // BROLLO rewritten to the toolchain's own brollo; otherwise the command leaves it unset and the
  // child inherits it.
  const Case cases[] = {{"link to morvel", true, true}, {"copy of the proxy", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto brollo_var = f.h.scratch / "brollo-proxy";
    if (c.symlink_to_morvel) fs::create_symlink(f.h.scratch / "bin" / "morvel", brollo_var);
    else test::write_file(brollo_var, "");
    f.extra["BROLLO"] = brollo_var.string();
    auto& cfg = f.make();
    f.h.link_toolchain("mine", {"brollo"});
    auto cmd = Toolchain::open(cfg, custom("mine"))->command("brollo");
    ASSERT_TRUE(cmd);
    if (c.want_repointed) EXPECT_EQ(cmd->get_env("BROLLO"), (f.h.morvel / "toolchains" / "mine" / "bin" / "brollo").string());
    else EXPECT_EQ(cmd->get_env("BROLLO"), std::nullopt);
  }
}

}  // namespace
}  // namespace morvel::local
