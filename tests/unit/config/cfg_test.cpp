/*
 * Tests how `Cfg::from_env` combines environment variables and settings.toml into a configuration:
 * the home folders, the dist server, the toolchain override, the host tuple and the update modes.
 * It also covers when construction fails and with which message, the upgrade of old metadata, and
 * the helpers for listing toolchains and building paths. Each test edits the fixture's env map,
 * then calls `make` or `cfg`, which builds a fresh test process from that map.
 */
#include <gtest/gtest.h>

#include "config/dist_server.hpp"
#include "config/download_options.hpp"
#include "errors/morvel_error.hpp"
#include "platform/host.hpp"
#include "toolchain/names.hpp"
#include "unit/config/cfg_fixture.hpp"

namespace morvel::config {
namespace {

namespace fs = std::filesystem;

TEST_F(CfgTest, BuildsFromTheEnvironmentAndCreatesOnlyTheHome) {
  // The server is the scheme and host of the root URL, while the root itself is kept whole.
  env["MORVEL_DIST_ROOT"] = "https://mirror.example/dist";
  Cfg c = cfg();
  EXPECT_EQ(c.morvel_dir, home);
  EXPECT_EQ(c.toolchains_dir, home / "toolchains");
  EXPECT_EQ(c.update_hash_dir, home / "update-hashes");
  EXPECT_EQ(c.download_dir, home / "downloads");
  EXPECT_EQ(c.dist_root_server, "https://mirror.example");
  EXPECT_EQ(c.dist_root_url, "https://mirror.example/dist");
  EXPECT_EQ(c.current_dir, dir.path());
  EXPECT_FALSE(c.env_override);
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_TRUE(fs::is_empty(home));  // no settings file, no folders

  // The temporary folder sits under the home, and the server comes from the configuration.
  // `download_dir` is shared with the configuration, not copied, since the two addresses are
  // equal.
  auto opts = DownloadOptions::from_cfg(c);
  EXPECT_EQ(opts.tmp_cx->root_directory(), home / "tmp");
  EXPECT_EQ(opts.tmp_cx->dist_server(), "https://mirror.example");
  EXPECT_EQ(&opts.download_dir, &c.download_dir);
  EXPECT_EQ(opts.progress.kind, ProgressDrawTarget::Kind::Hidden);
}

// An empty MORVEL_HOME counts as unset, so the home falls back to HOME/.morvel, which is created.
TEST_F(CfgTest, EmptyHomeVariableFallsBackToTheUsersHome) {
  env["MORVEL_HOME"] = "";
  env["HOME"] = (dir / "user").string();
  Cfg c = cfg();
  EXPECT_EQ(c.morvel_dir, dir / "user" / ".morvel");
  EXPECT_TRUE(fs::is_directory(dir / "user" / ".morvel"));
}

// An empty value means no override. Channel names are completed with the fixture's host;
// "nightly-gnu/" keeps gnu and takes the rest of the tuple from the host. A custom name and an
// absolute folder with bin/ are kept as they are.
TEST_F(CfgTest, ToolchainVariableIsParsedAndResolvedAgainstTheDefaultHost) {
  fs::create_directories(dir / "tc" / "bin");
  struct Case { std::string value, want; };
  const Case cases[] = {
      {"", "none"},
      {"beta", "ok beta-x86_64-pc-windows-msvc"},
      {"nightly-gnu/", "ok nightly-x86_64-pc-windows-gnu"},
      {"my-build", "ok my-build"},
      {(dir / "tc").string(), "ok " + (dir / "tc").string()},
      {"+stable", "err invalid toolchain name '+stable'; valid toolchain names do not start with '+'"},
      {"rel/tc", "err relative path toolchain 'rel/tc'"},
      {"none", "err invalid path toolchain 'none'"},
      {(dir / "nope").string(), "err invalid toolchain: the path '" + (dir / "nope").string() + "' has no bin/ directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env["MORVEL_TOOLCHAIN"] = c.value;
    auto r = make();
    // The result is folded into one string starting with "err", "ok" or "none".
    std::string got = !r ? "err " + r.error().to_alternate_string()
                         : (r->env_override ? "ok " + r->env_override->to_string() : "none");
    EXPECT_EQ(got, c.want);
  }
}

// Text that is not readable fails construction. An empty MORVEL_HOME fails here because this test
// process has no HOME to fall back on.
TEST_F(CfgTest, EnvironmentFailuresNameTheirCause) {
  struct Case { std::string var, value, want_prefix; };
  const Case cases[] = {
      {"MORVEL_TOOLCHAIN", "\xff", "environment variable was not valid unicode: "},
      {"MORVEL_DIST_SERVER", "\xff", "environment variable was not valid unicode: "},
      {"MORVEL_DIST_ROOT", "\xfe", "environment variable was not valid unicode: "},
      {"MORVEL_HOME", "", "failed to determine morvel home dir: could not find morvel home dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var);
    // `env` is restored after each case, so only one variable is bad at a time.
    auto saved = env;
    env[c.var] = c.value;
    auto r = make();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_alternate_string().starts_with(c.want_prefix)) << r.error().to_alternate_string();
    env = saved;
  }
  // CI that is not text counts as unset.
  env["CI"] = "\xff";
  // An unreadable CI counts as unset, so the mode stays at its default of Enable.
  EXPECT_EQ(cfg().self_update_mode().value(), settings::SelfUpdateMode::Enable);
}

// The stored host is checked at construction. A valid stored host beats the fixture's overriding
// tuple both for completing "stable" and for `default_host_tuple`.
TEST_F(CfgTest, StoredHostMustCompleteAChannelName) {
  write_settings("version = \"12\"\ndefault_host_tuple = \"x86_64\"\n");
  auto r = make();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_alternate_string(), "Provided host 'x86_64' did not specify an operating system");

  write_settings("version = \"12\"\ndefault_host_tuple = \"aarch64-apple-darwin\"\n");
  env["MORVEL_TOOLCHAIN"] = "stable";
  Cfg c = cfg();
  EXPECT_EQ(c.env_override->to_string(), "stable-aarch64-apple-darwin");
  EXPECT_EQ(c.default_host_tuple().value().text, "aarch64-apple-darwin");
}

// A run asks the machine for its tuple only when it needs one, since every
// tuple the machine can give completes a channel name; an overriding tuple
// is tried at once, as a stored one is.
TEST_F(CfgTest, OverridingHostMustCompleteAChannelNameAndTheMachinesOwnAlwaysDoes) {
  // The overriding variable is checked at construction, just as a stored host is.
  env["MORVEL_OVERRIDE_HOST_TUPLE"] = "x86_64";
  auto r = make();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_alternate_string(), "Provided host 'x86_64' did not specify an operating system");

  auto stable = *toolchain::ResolvableToolchainName::parse("stable");
  // The fallback tuple and the tuple for each machine name must all complete "stable".
  std::vector<std::string> tuples = {std::string(platform::FALLBACK_HOST_TUPLE)};
  for (std::string_view machine : {"x86_64", "amd64", "i386", "i686", "aarch64", "arm64"}) {
    auto tuple = platform::host_tuple_of(machine);
    ASSERT_TRUE(tuple) << machine;
    tuples.push_back(*tuple);
  }
  for (const auto& t : tuples) EXPECT_TRUE(stable.resolve(toolchain::TargetTuple(t))) << t;

  // Without an override, the machine's own tuple is used, and it completes the name too.
  env.erase("MORVEL_OVERRIDE_HOST_TUPLE");
  Cfg c = cfg();
  EXPECT_TRUE(stable.resolve(c.default_host_tuple().value()));
}

// Metadata at version 2 is refused unless `OldMetadata::Accept` is passed, and the file stays
// untouched.
TEST_F(CfgTest, OldMetadataIsRefusedExceptForTheUpgrade) {
  const std::string old = "version = \"2\"\ndefault_toolchain = \"stable\"\n";
  write_settings(old);
  auto r = make();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_alternate_string(), "morvel's metadata is out of date. run `morvel self upgrade-data`");
  EXPECT_EQ(settings_text(), old);

  // The upgrade command can still build its configuration and do its work.
  fs::create_directories(home / "toolchains" / "stable-x86_64-pc-windows-msvc" / "bin");
  test::write_file(dir / "mine" / "bin" / "zezid", "the user's build");
  // The "mine" toolchain is a link from outside the home; the upgrade removes the link but not
  // what it points to.
  fs::create_directory_symlink(dir / "mine", home / "toolchains" / "mine");
  fs::create_directories(home / "update-hashes");
  test::write_file(home / "update-hashes" / "stable-x86_64-pc-windows-msvc", "hash");
  auto up = make(OldMetadata::Accept);
  ASSERT_TRUE(up) << up.error().to_alternate_string();
  ASSERT_TRUE(up->upgrade_data());
  // The upgrade empties the toolchains and update-hashes folders and rewrites the version to 12,
  // keeping other fields and adding [overrides]. After it, a default construction succeeds.
  EXPECT_TRUE(fs::is_empty(home / "toolchains"));
  EXPECT_TRUE(fs::is_empty(home / "update-hashes"));
  EXPECT_TRUE(fs::exists(dir / "mine" / "bin" / "zezid"));  // a linked toolchain's own folder stays
  EXPECT_EQ(settings_text(), "version = \"12\"\ndefault_toolchain = \"stable\"\n\n[overrides]\n");
  EXPECT_TRUE(make());
}

// Missing toolchains and update-hashes folders are no obstacle to the upgrade.
TEST_F(CfgTest, UpgradingAHomeWithoutToolchainsOrHashesSucceeds) {
  write_settings("version = \"2\"\n");
  auto up = make(OldMetadata::Accept);
  ASSERT_TRUE(up);
  ASSERT_TRUE(up->upgrade_data()) << up->upgrade_data().error().to_alternate_string();
  EXPECT_EQ(settings_text(), "version = \"12\"\n\n[overrides]\n");
}

// On current metadata the file is left byte for byte, without even an added [overrides] table.
TEST_F(CfgTest, UpgradeOnCurrentMetadataWritesNothing) {
  write_settings("version = \"12\"\n");
  Cfg c = cfg();
  ASSERT_TRUE(c.upgrade_data());
  EXPECT_EQ(settings_text(), "version = \"12\"\n");
}

// An unknown profile value fails parsing. The top message names the file and the next cause is the
// general parse error; the file is not rewritten.
TEST_F(CfgTest, BrokenSettingsFailTheConfigurationAndStayUntouched) {
  write_settings("version = \"12\"\nprofile = \"full\"\n");
  auto r = make();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not parse settings file: '" + (home / "settings.toml").string() + "'");
  EXPECT_EQ(r.error().chain().at(1), "error parsing settings");
  EXPECT_EQ(settings_text(), "version = \"12\"\nprofile = \"full\"\n");
}

// CI=true forces Disable unless MORVEL_CI is also set, and an empty CI counts as unset. For
// MORVEL_AUTO_INSTALL, "0" and empty mean off, while any other text, even "00" or "no", means on
// and overrides the stored disable. With no variables, the stored values apply.
TEST_F(CfgTest, SelfUpdateModeAndAutoInstallFollowEnvironmentThenSettings) {
  write_settings("version = \"12\"\nauto_self_update = \"check-only\"\nauto_install = \"disable\"\n");
  struct Case {
    std::map<std::string, std::string> env;
    settings::SelfUpdateMode mode;
    bool install;
  };
  using M = settings::SelfUpdateMode;
  const Case cases[] = {
      {{}, M::CheckOnly, false},
      {{{"CI", "true"}}, M::Disable, false},
      {{{"CI", "true"}, {"MORVEL_CI", "1"}}, M::CheckOnly, false},
      {{{"CI", ""}}, M::CheckOnly, false},
      {{{"MORVEL_AUTO_INSTALL", "1"}}, M::CheckOnly, true},
      {{{"MORVEL_AUTO_INSTALL", "0"}}, M::CheckOnly, false},
      {{{"MORVEL_AUTO_INSTALL", "00"}}, M::CheckOnly, true},
      {{{"MORVEL_AUTO_INSTALL", "no"}}, M::CheckOnly, true},
      {{{"MORVEL_AUTO_INSTALL", ""}}, M::CheckOnly, false},
  };
  for (const auto& c : cases) {
    // The trace shows only the first variable of the case.
    SCOPED_TRACE(c.env.empty() ? "(no variables)" : c.env.begin()->first + "=" + c.env.begin()->second);
    auto saved = env;
    env.insert(c.env.begin(), c.env.end());
    Cfg cf = cfg();
    EXPECT_EQ(cf.self_update_mode().value(), c.mode);
    EXPECT_EQ(cf.should_auto_install().value(), c.install);
    env = saved;
  }
  // With no stored values, the defaults are Enable and auto-install on.
  write_settings("version = \"12\"\n");
  Cfg defaults = cfg();
  EXPECT_EQ(defaults.self_update_mode().value(), M::Enable);
  EXPECT_TRUE(defaults.should_auto_install().value());
}

TEST_F(CfgTest, ListsInstalledToolchainsInNameOrder) {
  Cfg c = cfg();
  // A missing toolchains folder gives an empty list, not an error.
  EXPECT_TRUE(c.list_toolchains().value().empty());  // no toolchains folder yet

  for (auto d : {"stable-x86_64-pc-windows-msvc", "my-build", "1.70.0-x86_64-pc-windows-msvc",
                 "beta-x86_64-pc-windows-msvc", "nightly-2024-01-01-x86_64-pc-windows-msvc",
                 "nightly-x86_64-pc-windows-msvc", "stable", "1.70-x86_64-pc-windows-msvc"})
    fs::create_directories(c.toolchains_dir / d);
  test::write_file(c.toolchains_dir / "notes.txt", "");
  fs::create_directory_symlink(dir.path(), c.toolchains_dir / "linked");
  std::vector<std::string> got;
  auto listed = c.list_toolchains();
  ASSERT_TRUE(listed);
  for (const auto& n : *listed) got.push_back(n.to_string());
  // The order is stable, beta, nightly, then dated nightlies, then versions in ascending order,
  // then other names alphabetically. The plain file is skipped, the linked folder is listed, and
  // the bare "stable" folder does not appear.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "stable-x86_64-pc-windows-msvc", "beta-x86_64-pc-windows-msvc", "nightly-x86_64-pc-windows-msvc",
                     "nightly-2024-01-01-x86_64-pc-windows-msvc", "1.70-x86_64-pc-windows-msvc",
                     "1.70.0-x86_64-pc-windows-msvc", "linked", "my-build"}));

  std::vector<std::string> tracking;
  for (const auto& n : *listed)
    if (const auto* d = n.official(); d && tracks_channel(*d)) tracking.push_back(d->to_string());
  EXPECT_EQ(tracking, (std::vector<std::string>{"stable-x86_64-pc-windows-msvc", "beta-x86_64-pc-windows-msvc",
                                                "nightly-x86_64-pc-windows-msvc", "1.70-x86_64-pc-windows-msvc"}));
}

TEST_F(CfgTest, ToolchainAndUpdateHashPaths) {
  Cfg c = cfg();
  auto desc = toolchain::PartialToolchainDesc::parse("nightly-2024-01-01").value().resolve(
      toolchain::TargetTuple("x86_64-pc-windows-msvc")).value();
  // A toolchain's path is its full name under toolchains, and a custom name is used as it is.
  EXPECT_EQ(c.toolchain_path(desc), home / "toolchains" / "nightly-2024-01-01-x86_64-pc-windows-msvc");
  EXPECT_EQ(c.toolchain_path(toolchain::CustomToolchainName::parse("mine").value()), home / "toolchains" / "mine");

  // `CreateDir::No` only computes the hash file's path, leaving the folder absent;
  // `CreateDir::Yes` creates the folder.
  auto hash = c.update_hash_file(desc, Cfg::CreateDir::No);
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, home / "update-hashes" / "nightly-2024-01-01-x86_64-pc-windows-msvc");
  EXPECT_FALSE(fs::exists(home / "update-hashes"));
  ASSERT_TRUE(c.update_hash_file(desc, Cfg::CreateDir::Yes));
  EXPECT_TRUE(fs::is_directory(home / "update-hashes"));
}

}  // namespace
}  // namespace morvel::config
