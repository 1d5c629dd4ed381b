/*
 * Tests the `Cfg` setters that change settings.toml. Each setter rewrites the whole file with its
 * fields in a fixed order, and logs one info line only after the write succeeds. A refused value
 * writes nothing. A failed write still keeps the change in memory for the rest of the run.
 * Everything uses the `CfgTest` home and, where needed, a log capture.
 */
#include <gtest/gtest.h>

#include "log/capture.hpp"
#include "support/scratch.hpp"
#include "utils/utils.hpp"
#include "unit/config/cfg_fixture.hpp"

namespace morvel::config {
namespace {

namespace fs = std::filesystem;
using toolchain::Profile;
using toolchain::ToolchainName;

TEST_F(CfgTest, SettersRewriteTheFileOneFieldAtATime) {
  Cfg c = cfg();
  ASSERT_TRUE(c.set_default_toolchain(ToolchainName::parse("stable-x86_64-pc-windows-msvc").value()));
  ASSERT_TRUE(c.set_auto_install(settings::AutoInstallMode::Disable));
  ASSERT_TRUE(c.set_default_host_tuple("i686-pc-windows-gnu"));
  // Fields come out in a fixed order whatever order the setters ran in, with the version first. An
  // [overrides] table is always written, even when empty.
  EXPECT_EQ(settings_text(),
            "version = \"12\"\ndefault_host_tuple = \"i686-pc-windows-gnu\"\n"
            "default_toolchain = \"stable-x86_64-pc-windows-msvc\"\nauto_install = \"disable\"\n\n[overrides]\n");

  // Setting nullopt drops the key rather than writing an empty value.
  ASSERT_TRUE(c.set_default_toolchain(std::nullopt));
  EXPECT_EQ(settings_text(),
            "version = \"12\"\ndefault_host_tuple = \"i686-pc-windows-gnu\"\nauto_install = \"disable\"\n\n"
            "[overrides]\n");
  // A fresh configuration reads back what was written.
  Cfg again = cfg();
  EXPECT_EQ(again.default_host_tuple().value().text, "i686-pc-windows-gnu");
  // An auto-install mode of disable reads back as false.
  EXPECT_FALSE(again.should_auto_install().value());
}

TEST_F(CfgTest, SettingTheProfileClearsTheOverride) {
  Cfg c = cfg();
  EXPECT_EQ(c.profile().value(), Profile::Default);
  // The override beats the stored profile until `set_profile` clears it.
  c.profile_override = Profile::Complete;
  EXPECT_EQ(c.profile().value(), Profile::Complete);
  ASSERT_TRUE(c.set_profile(Profile::Minimal));
  EXPECT_FALSE(c.profile_override);
  EXPECT_EQ(c.profile().value(), Profile::Minimal);
  EXPECT_EQ(settings_text(), "version = \"12\"\nprofile = \"minimal\"\n\n[overrides]\n");
}

// Each host is checked before anything is written. The first two messages name the missing part;
// the third host has both parts but still forms no partial tuple.
TEST_F(CfgTest, RefusedHostsAreNeverStored) {
  Cfg c = cfg();
  struct Case { std::string host, want; };
  const Case cases[] = {
      {"x86_64", "Provided host 'x86_64' did not specify an operating system"},
      {"msvc", "Provided host 'msvc' did not specify a CPU architecture"},
      {"x86_64-windows", "Provided host 'x86_64-windows' couldn't be converted to partial tuple"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.host);
    auto r = c.set_default_host_tuple(cs.host);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_alternate_string(), cs.want);
  }
  EXPECT_FALSE(fs::exists(home / "settings.toml"));  // nothing written until a setter succeeds
  // The fixture's overriding host is still in force, untouched by the refusals.
  EXPECT_EQ(c.default_host_tuple().value().text, "x86_64-pc-windows-msvc");
}

TEST_F(CfgTest, OverridesAreKeyedByTheCanonicalDirectory) {
  fs::create_directories(dir / "proj" / "sub");
  Cfg c = cfg();
  // Both paths resolve to the same folder, so the second override replaces the first under the one
  // canonical key.
  ASSERT_TRUE(c.add_override(dir / "proj" / "sub" / "..", ToolchainName::parse("my-build").value()));
  ASSERT_TRUE(c.add_override(dir / "proj", ToolchainName::parse("beta-x86_64-pc-windows-msvc").value()));
  const std::string key = fs::canonical(dir / "proj").string();
  EXPECT_EQ(settings_text(), "version = \"12\"\n\n[overrides]\n\"" + key + "\" = \"beta-x86_64-pc-windows-msvc\"\n");
}

TEST_F(CfgTest, SettersReportAWriteFailureAndKeepTheChangeForTheRun) {
  Cfg c = cfg();
  // Every name drawn for the new file is taken, so none can be written.
  test::write_file(home / ".settings.toml.taken.tmp", "");
  // Within this scope every drawn name is "taken", so the temporary file's name always collides
  // with the planted file.
  utils::testing::ScopedNameSource taken([] { return std::string("taken"); });
  auto r = c.set_default_toolchain(ToolchainName::parse("my-build").value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not write settings file: '" + (home / "settings.toml").string() + "'");
  // The new default survives in memory even though the file was not written.
  EXPECT_EQ(c.settings_file.with([](const settings::Settings& s) { return s.default_toolchain; }).value(), "my-build");
}

}  // namespace
}  // namespace morvel::config

namespace morvel::config {
namespace {

// Each successful setter logs one line, except the host setter. An upgrade on current metadata
// logs that there is nothing to do. Replacing the settings file with a folder makes the last write
// fail, and that change logs nothing.
TEST_F(CfgTest, ChangesAreReportedOnceWritten) {
  Cfg c = cfg();
  fs::create_directories(dir / "proj");
  log::Capture capture("info");
  ASSERT_TRUE(c.set_default_toolchain(ToolchainName::parse("my-build").value()));
  ASSERT_TRUE(c.set_default_toolchain(std::nullopt));
  ASSERT_TRUE(c.set_profile(Profile::Complete));
  ASSERT_TRUE(c.set_auto_install(settings::AutoInstallMode::Disable));
  ASSERT_TRUE(c.set_default_host_tuple("x86_64-pc-windows-gnu"));  // reported by nobody
  // The log line keeps the path as given, with its trailing "/.", rather than the canonical form.
  ASSERT_TRUE(c.add_override(dir / "proj" / ".", ToolchainName::parse("beta-x86_64-pc-windows-gnu").value()));
  ASSERT_TRUE(c.upgrade_data());
  fs::remove(home / "settings.toml");
  fs::create_directory(home / "settings.toml");
  EXPECT_FALSE(c.set_profile(Profile::Minimal));  // not written: not reported
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "info: default toolchain set to my-build",
                "info: default toolchain unset",
                "info: profile set to complete",
                "info: setting auto install mode to disable",
                "info: override toolchain for " + (dir / "proj" / ".").string() + " set to beta-x86_64-pc-windows-gnu",
                "info: nothing to upgrade: metadata version is already '12'",
            }));
}

}  // namespace
}  // namespace morvel::config
