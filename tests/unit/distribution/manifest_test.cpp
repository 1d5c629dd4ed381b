/*
 * Checks how Manifest turns channel TOML into its model and back. parse gives either a Manifest or
 * an error whose chain is compared message by message. to_toml writes a fixed layout that must
 * reproduce the fixture files byte for byte. component_statuses builds the rows shown for a host
 * target. Most tests go through parse_ok, so a failed parse is reported with its error text and
 * the test goes on with an empty Manifest.
 */
#include "distribution/manifest.hpp"

#include <gtest/gtest.h>

#include "support/failure.hpp"

#include "errors/addresses.hpp"
#include "support/scratch.hpp"

namespace morvel::dist {
namespace {

// Every fixture path below is built from this root, taken from the MORVEL_DIST_FIXTURES definition
// rather than from the working directory.
const std::filesystem::path FIXTURES = MORVEL_DIST_FIXTURES;

// EXPECT rather than ASSERT records a failed parse but still hands the caller a value. value_or
// falls back to a default Manifest, so later checks fail on their own instead of aborting the
// test. The streamed error text is only evaluated when the expectation fails, so error() is never
// reached on success.
Manifest parse_ok(std::string_view text) {
  auto m = Manifest::parse(text);
  EXPECT_TRUE(m.has_value()) << m.error().to_alternate_string();
  return m.value_or(Manifest{});
}

// If the written text matches, reparsing it must give the same Manifest. The reparse check still
// runs when the text differs, which tells a layout change apart from lost or altered data.
TEST(ManifestToml, FixturesRoundTripByteForByte) {
  for (const char* name : {"channel_full.toml", "channel_minimal.toml"}) {
    SCOPED_TRACE(name);
    std::string text = test::read_file(FIXTURES / name);
    Manifest m = parse_ok(text);
    auto written = m.to_toml();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, text);
    EXPECT_EQ(parse_ok(*written), m);
  }
}

TEST(ManifestToml, FullFixtureReadsIntoTheModel) {
  Manifest m = parse_ok(test::read_file(FIXTURES / "channel_full.toml"));
  EXPECT_EQ(m.date, "2024-05-02");

  // All three archives, preferred compression first.
  const auto& brollo = std::get<PackageTargetSet::Targeted>(m.packages.at("brollo").targets.value);
  // Archives are looked up under the host tuple, and bins keeps one entry per compression offered.
  const auto& bins = brollo.at(TargetTuple("x86_64-unknown-linux-gnu")).bins;
  ASSERT_EQ(bins.size(), 3u);
  EXPECT_EQ(bins[0].compression, BinaryCompression::ZStd);
  EXPECT_EQ(bins[1].compression, BinaryCompression::XZ);
  EXPECT_EQ(bins[2].compression, BinaryCompression::GZip);
  // The aarch64 entry exists in the map, since at() finds it, yet it reports no availability.
  EXPECT_FALSE(brollo.at(TargetTuple("aarch64-apple-darwin")).available());

  // A lone "*" makes a wildcard; "*" beside a real tuple stays a target name.
  const Package& docs = m.packages.at("zarn-docs");
  ASSERT_TRUE(std::holds_alternative<PackageTargetSet::Wildcard>(docs.targets.value));
  // A wildcard package answers both with no target and with an arbitrary tuple.
  EXPECT_TRUE(docs.target_package(std::nullopt).has_value());
  EXPECT_TRUE(docs.target_package(TargetTuple("anything")).has_value());
  const auto& std_targets = std::get<PackageTargetSet::Targeted>(m.packages.at("zarn-std").targets.value);
  EXPECT_EQ(std_targets.size(), 2u);
  // contains checks the literal key, showing the "*" entry was kept as an ordinary target name.
  EXPECT_TRUE(std_targets.contains(TargetTuple("*")));

  // The host entry is reached by dereferencing the result's value.
  const auto& zarn = *m.packages.at("zarn").target_package(TargetTuple("x86_64-unknown-linux-gnu")).value();
  ASSERT_EQ(zarn.components.size(), 5u);
  // Index 2 equals a plain Component with is_extension false, while index 3 carries the extension
  // flag. The merged list therefore keeps track of which list each entry came from.
  EXPECT_EQ(zarn.components[2], (Component{"zarn-docs", std::nullopt}));
  EXPECT_FALSE(zarn.components[2].is_extension);
  EXPECT_TRUE(zarn.components[3].is_extension);

  // reverse_renames is keyed by the name a package was renamed to, with the old name as value. The
  // rename test below shows the same direction.
  EXPECT_EQ(m.reverse_renames, (std::map<std::string, std::string>{{"zls-preview", "zls"}}));
  // Profile lists keep the order the file gives.
  EXPECT_EQ(m.profiles.at(Profile::Minimal), (std::vector<std::string>{"zezid", "brollo"}));
  EXPECT_TRUE(m.profiles.at(Profile::Complete).empty());
}

// Reading is lenient and writing is canonical. Keys may come in any order, unknown keys are
// dropped, and incomplete or unavailable archive data is discarded. The writer then emits one
// fixed layout.
TEST(ManifestToml, LooseInputIsReadByTheRulesAndWrittenInFixedForm) {
  // Keys out of order, unknown keys of every type, an unavailable entry with
  // addresses, a half pair, an extension marked false, stale reverse renames.
  Manifest m = parse_ok(R"(
    date = "2024-02-02"
    unknown = { nested = [1, 2.5] }
    manifest-version = "2"
    reverse-renames = { kept = "old" }
    [pkg.zarn]
    extra = 1979-05-27
    version = "1.0"
    [pkg.zarn.target.x]
    extensions = [{ pkg = "zarn", target = "x", is_extension = false, colour = "red" }]
    zst_url = "z"
    xz_hash = "h2"
    xz_url = "u2"
    available = true
    [pkg.zarn.target.y]
    available = false
    url = "u"
    hash = "h"
    components = [{ pkg = "zarn", target = "y" }]
  )");
  const auto& targets = std::get<PackageTargetSet::Targeted>(m.packages.at("zarn").targets.value);
  // Only the xz url and hash pair is complete, so it becomes the single archive. The zst_url
  // without a hash yields nothing.
  ASSERT_EQ(targets.at(TargetTuple("x")).bins.size(), 1u);
  EXPECT_EQ(targets.at(TargetTuple("x")).bins[0], (HashedBinary{"u2", "h2", BinaryCompression::XZ}));
  // The entry from extensions comes back flagged as an extension although it said false. Its place
  // in the list decides the flag.
  EXPECT_TRUE(targets.at(TargetTuple("x")).components[0].is_extension);
  // available = false discards the url and hash given beside it.
  EXPECT_TRUE(targets.at(TargetTuple("y")).bins.empty());
  // The input's reverse-renames is still read into the model even though no rename produces it.
  EXPECT_EQ(m.reverse_renames.at("kept"), "old");

  // The writer puts manifest-version first and writes is_extension explicitly. It keeps empty
  // components and extensions lists as [], and leaves out unknown keys and reverse-renames.
  // Because reverse_renames is not written, only packages are compared after reparsing.
  EXPECT_EQ(m.to_toml().value(), R"(manifest-version = "2"
date = "2024-02-02"

[pkg.zarn]
version = "1.0"

[pkg.zarn.target.x]
available = true
xz_url = "u2"
xz_hash = "h2"
components = []

[[pkg.zarn.target.x.extensions]]
pkg = "zarn"
target = "x"
is_extension = true

[pkg.zarn.target.y]
available = false
components = [
    { pkg = "zarn", target = "y", is_extension = false },
]
extensions = []
)");
  // The inline form reads back to the same manifest.
  EXPECT_EQ(parse_ok(m.to_toml().value()).packages, m.packages);
}

// Each case compares the whole error chain, outermost first. Syntax and type errors sit under
// "error parsing manifest". A manifest that parses but names a missing package, target or rename
// target fails with a broken-manifest message over the lookup error.
TEST(ManifestToml, BrokenManifestsGiveTheirErrors) {
  // HEAD supplies both required top-level fields, so later cases reach the part they break.
  constexpr std::string_view HEAD = "manifest-version = \"2\"\ndate = \"d\"\n";
  constexpr std::string_view BROKEN = "server sent a broken manifest: missing package for component ";
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> chain;
  };
  const std::string parsing = "error parsing manifest";
  // In the "first bad value" case manifest-version is missing too, yet the type error on date is
  // what comes back. In the old-name case, the component is named by its pre-rename name in the
  // outer message.
  const std::vector<Case> cases = {
      {"no version, no date", "", {parsing, "missing field `manifest-version`"}},
      {"no date", "manifest-version = \"2\"", {parsing, "missing field `date`"}},
      {"version 1", "manifest-version = \"1\"\ndate = \"d\"", {parsing, "unknown variant `1`, expected `2`"}},
      {"version integer", "manifest-version = 2\ndate = \"d\"",
       {parsing, "invalid type: integer `2`, expected a string"}},
      {"first bad value in the text wins", "date = 1.0\n",
       {parsing, "invalid type: floating point `1.0`, expected a string"}},
      {"pkg not a table", std::string(HEAD) + "pkg = 1", {parsing, "invalid type: integer `1`, expected a map"}},
      {"package without target", std::string(HEAD) + "[pkg.a]\nversion = \"1\"", {parsing, "missing field `target`"}},
      {"target without available", std::string(HEAD) + "[pkg.a]\nversion = \"1\"\n[pkg.a.target.x]\n",
       {parsing, "missing field `available`"}},
      {"available as text", std::string(HEAD) + "[pkg.a]\nversion = \"1\"\n[pkg.a.target.x]\navailable = \"yes\"",
       {parsing, "invalid type: string \"yes\", expected a boolean"}},
      {"components not a list",
       std::string(HEAD) + "[pkg.a]\nversion = \"1\"\n[pkg.a.target.x]\navailable = true\ncomponents = 3",
       {parsing, "invalid type: integer `3`, expected a sequence"}},
      {"component as text",
       std::string(HEAD) + "[pkg.a]\nversion = \"1\"\n[pkg.a.target.x]\navailable = true\ncomponents = [\"a\"]",
       {parsing, "invalid type: string \"a\", expected struct Component"}},
      {"component without target",
       std::string(HEAD) + "[pkg.a]\nversion = \"1\"\n[pkg.a.target.x]\navailable = true\ncomponents = [{pkg = \"a\"}]",
       {parsing, "missing field `target`"}},
      {"unknown profile", std::string(HEAD) + "[profiles]\nhuge = []",
       {parsing, "unknown variant `huge`, expected one of `minimal`, `default`, `complete`"}},
      {"profile not a list", std::string(HEAD) + "[profiles]\nminimal = \"zezid\"",
       {parsing, "invalid type: string \"zezid\", expected a sequence"}},
      {"rename as text", std::string(HEAD) + "[renames]\nx = \"y\"",
       {parsing, "invalid type: string \"y\", expected struct Renamed"}},
      {"component's package missing",
       std::string(HEAD) + "[pkg.a]\nversion = \"1\"\n[pkg.a.target.x]\navailable = true\n"
                           "components = [{pkg = \"zezid\", target = \"x\"}]",
       {std::string(BROKEN) + "zezid", "package not found: 'zezid'"}},
      {"component's target missing",
       std::string(HEAD) + "[pkg.a]\nversion = \"1\"\n[pkg.a.target.x]\navailable = true\n"
                           "components = [{pkg = \"a\", target = \"arm\"}]",
       {std::string(BROKEN) + "a", fmt::format("target 'arm' not found in channel.  Perhaps check {} for available targets",
                                               addresses::PLATFORM_SUPPORT)}},
      {"no target for a targeted package, named by its old name",
       std::string(HEAD) + "[renames.old]\nto = \"a\"\n[pkg.a]\nversion = \"1\"\n"
                           "[pkg.a.target.\"*\"]\navailable = true\n[pkg.a.target.x]\navailable = true\n"
                           "components = [{pkg = \"a\", target = \"*\"}]",
       {std::string(BROKEN) + "old", "no target specified"}},
      {"rename to nothing", std::string(HEAD) + "[renames.zls]\nto = \"nowhere\"",
       {"server sent a broken manifest: missing package for the target of a rename nowhere"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Manifest::parse(c.text);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().chain(), c.chain);
  }

  // A TOML syntax error gets the same outer message. Only the ending of the inner text is pinned:
  // the value is missing right after the 19 characters of "manifest-version = ", hence column 20.
  auto syntax = Manifest::parse("manifest-version = \n");
  ASSERT_FALSE(syntax.has_value());
  auto chain = syntax.error().chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "error parsing manifest");
  EXPECT_TRUE(chain[1].ends_with("at line 1, column 20")) << chain[1];
}

// Renaming a to b while a still exists is not an error, and empty target tables are accepted. The
// reverse map still records b to a.
TEST(ManifestToml, RenameFromAStillExistingPackageIsAccepted) {
  Manifest m = parse_ok(
      "manifest-version = \"2\"\ndate = \"d\"\n[renames.a]\nto = \"b\"\n"
      "[pkg.a]\nversion = \"1\"\n[pkg.a.target]\n[pkg.b]\nversion = \"1\"\n[pkg.b.target]\n");
  EXPECT_EQ(m.reverse_renames.at("b"), "a");
}

// component_statuses gives one row per component of the zarn package, sorted by name. Targeted
// components get a target suffix, and a renamed component is shown under its old name.
TEST(ComponentStatuses, MarksInstalledAndAvailableAndSorts) {
  Manifest m = parse_ok(test::read_file(FIXTURES / "channel_full.toml"));
  const TargetTuple host("x86_64-unknown-linux-gnu");
  // Installed records are matched ignoring whether either side carries a target, and a record
  // under a renamed name counts for the old one.
  std::vector<Component> installed = {
      {"zezid", std::nullopt},  // target-less record counts for the targeted one
      {"zarn-docs", host},  // targeted record counts for the target-less one
      {"zls-preview", host, true},
  };
  auto rows = m.component_statuses(host, installed);
  ASSERT_TRUE(rows.has_value()) << rows.error().to_alternate_string();
  struct Row {
    std::string name;
    bool installed, available;
  };
  std::vector<Row> want = {
      {"brollo-x86_64-unknown-linux-gnu", false, true},
      {"zarn-docs", true, true},
      {"zarn-std-aarch64-apple-darwin", false, true},
      {"zezid-x86_64-unknown-linux-gnu", true, true},
      {"zls-x86_64-unknown-linux-gnu", true, true},  // shown under its old name
  };
  ASSERT_EQ(rows->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ((*rows)[i].name, want[i].name);
    EXPECT_EQ((*rows)[i].installed, want[i].installed);
    EXPECT_EQ((*rows)[i].available, want[i].available);
  }

  // Invariants a hand-edited installed manifest can break come back as errors.
  EXPECT_EQ(test::failure(m.component_statuses(TargetTuple("riscv64"), {})).message(), "installed manifest should have a known target");
  // Each copy removes one package, so a single lookup fails and its message comes back as the
  // error.
  Manifest without_zarn = m;
  without_zarn.packages.erase("zarn");
  EXPECT_EQ(test::failure(without_zarn.component_statuses(host, {})).message(), "manifest should contain a zarn package");
  Manifest without_zezid = m;
  without_zezid.packages.erase("zezid");
  EXPECT_EQ(test::failure(without_zezid.component_statuses(host, {})).message(), "manifest should contain component zezid");
}

}  // namespace
}  // namespace morvel::dist
