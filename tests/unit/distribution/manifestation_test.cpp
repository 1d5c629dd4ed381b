/*
 * Tests Manifestation, which opens an install prefix for a target and reads the installed channel
 * manifest and the dist config from the prefix's manifest directory. Also tests InstallPrefix's
 * checks on those files. The rule checked throughout is that only an absent file means none. A
 * file that is present but unparsable or unreadable is an error whose outer message names the
 * file's kind and path.
 */
#include "distribution/manifestation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/failure.hpp"

#include "dist_support.hpp"

namespace morvel::dist {
namespace {

using namespace morvel::dist::test;

TEST(Manifestation, EmptyPrefixOpensWithNothingInstalled) {
  Scratch s;
  auto m = Manifestation::open(s.prefix, TargetTuple("x86_64-unknown-linux-gnu"));
  ASSERT_TRUE(m.has_value()) << m.error().to_alternate_string();
  // The outer layer is success or failure, and the inner optional is empty because nothing is
  // installed.
  EXPECT_FALSE(m->load_manifest().value().has_value());
  EXPECT_FALSE(m->read_config().value().has_value());
  EXPECT_EQ(s.prefix.find_channel_manifest().value(), std::nullopt);
}

TEST(Manifestation, LoadsTheInstalledManifestAndConfig) {
  Scratch s;
  // The installed manifest has the channel manifest format, so the channel fixture is reused as
  // is.
  write_file(s.prefix.manifest_file("vivovidoz-channel-manifest.toml"),
             read_file(fs::path(MORVEL_DIST_FIXTURES) / "channel_full.toml"));
  write_file(s.prefix.manifest_file("vivovidoz-config.toml"),
             "config_version = \"1\"\n[[components]]\npkg = \"zezid\"\ntarget = \"x86_64-unknown-linux-gnu\"\n");
  Manifestation m = Manifestation::open(s.prefix, TargetTuple("x86_64-unknown-linux-gnu")).value();
  auto manifest = m.load_manifest();
  ASSERT_TRUE(manifest.has_value()) << manifest.error().to_alternate_string();
  EXPECT_EQ((*manifest)->date, "2024-05-02");
  auto config = m.read_config().value();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->components, (std::vector<Component>{{"zezid", TargetTuple("x86_64-unknown-linux-gnu")}}));
}

// Each chain runs from the file's path, through the parser's outer message, down to the
// field-level cause.
TEST(Manifestation, BrokenFilesNameThemselves) {
  Scratch s;
  fs::path manifest = s.prefix.manifest_file("vivovidoz-channel-manifest.toml");
  fs::path config = s.prefix.manifest_file("vivovidoz-config.toml");
  write_file(manifest, "manifest-version = \"2\"\n");
  // Config version 2 is refused, since only version 1 is accepted.
  write_file(config, "config_version = \"2\"\ncomponents = []\n");
  Manifestation m = Manifestation::open(s.prefix, TargetTuple("x")).value();

  EXPECT_EQ(test::failure(m.load_manifest()).chain(),
            (std::vector<std::string>{fmt::format("could not parse manifest file: '{}'", manifest.string()),
                                      "error parsing manifest", "missing field `date`"}));
  EXPECT_EQ(test::failure(m.read_config()).chain(),
            (std::vector<std::string>{fmt::format("could not parse Config file: '{}'", config.string()),
                                      "error parsing config", "unknown variant `2`, expected `1`"}));
  // A directory where the file should be is a read error, not "absent".
  fs::remove(config);
  fs::create_directories(config);
  EXPECT_EQ(test::failure(m.read_config()).message(), fmt::format("could not read dist config file: '{}'", config.string()));
}

// Only a file that is not there is "none": one that cannot be looked at is
// an error naming it, never an installation without manifest or config.
TEST(Manifestation, FilesThatCannotBeLookedAtAreErrors) {
  // plant damages the prefix's zarnlib directory after open has succeeded.
  struct Case {
    const char* name;
    std::function<void(const fs::path& zarnlib)> plant;
    std::string cause;
  };
  // The causes are Linux errno texts with their numbers appended: ELOOP is 40 and ENOTDIR is 20.
  const Case cases[] = {
      {"links in a loop",
       [](const fs::path& zarnlib) {
         fs::create_directories(zarnlib);
         // Each link points at its own name relative to its directory, so resolving it never ends.
         for (const char* name : {"vivovidoz-channel-manifest.toml", "vivovidoz-config.toml", "manifest-brollo"})
           fs::create_symlink(name, zarnlib / name);
       },
       "Too many levels of symbolic links (os error 40)"},
      {"a file where the folder is",
       [](const fs::path& zarnlib) {
         fs::remove_all(zarnlib);
         // With a plain file in place of the directory, every path under it fails as not a
         // directory.
         write_file(zarnlib, "");
       },
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    // Opening before planting puts the failure in the reads rather than in open.
    Manifestation m = Manifestation::open(s.prefix, TargetTuple("x")).value();
    c.plant(prefix_lib_zarnlib(s.prefix.path));
    struct Looked {
      std::string_view kind, file;
      std::vector<std::string> chain;
    };
    // All three readers, including the legacy component-record check, must report the same
    // two-message chain.
    const Looked looked[] = {
        {"installed manifest", "vivovidoz-channel-manifest.toml", test::failure(m.load_manifest()).chain()},
        {"dist config", "vivovidoz-config.toml", test::failure(m.read_config()).chain()},
        {"component record", "manifest-brollo", test::failure(s.prefix.legacy_components_installed()).chain()},
    };
    for (const auto& l : looked)
      EXPECT_EQ(l.chain, (std::vector<std::string>{fmt::format("could not read {} file: '{}'", l.kind,
                                                               s.prefix.manifest_file(l.file).string()),
                                                   c.cause}));
  }
}

TEST(Manifestation, RefusesAnUnknownMetadataVersion) {
  Scratch s;
  // Open itself fails on a metadata version it does not know.
  write_file(s.prefix.manifest_file("zarn-installer-version"), "4");
  EXPECT_EQ(test::failure(Manifestation::open(s.prefix, TargetTuple("x"))).message(),
            "unsupported metadata version in existing installation: 4");
}

TEST(InstallPrefix, LegacyInstallNeedsAllThreeCoreRecords) {
  Scratch s;
  // Two records are not enough; adding manifest-zezid makes the legacy check true.
  for (const char* name : {"manifest-brollo", "manifest-zarn-docs"}) write_file(s.prefix.manifest_file(name), "");
  EXPECT_FALSE(s.prefix.legacy_components_installed().value());
  write_file(s.prefix.manifest_file("manifest-zezid"), "");
  EXPECT_TRUE(s.prefix.legacy_components_installed().value());
}

}  // namespace
}  // namespace morvel::dist
