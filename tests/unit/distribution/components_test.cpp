/*
 * Tests the component registry of an install prefix: how manifest record lines encode,
 * registration through a transaction, uninstall with pruning of emptied directories, the metadata
 * version check on open, and refusal of records that point outside the prefix. The helpers install
 * and uninstall follow the public sequence: open Components, add or name a component against a
 * Transaction, then finish or uninstall, and commit. Failing cases take a snapshot of the prefix
 * before the call and compare it afterwards, so any partial write or removal shows up as a
 * difference.
 */
#include "distribution/component/components.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dist_support.hpp"

namespace morvel::dist::component {
namespace {

using namespace morvel::dist::test;
using ::testing::HasSubstr;

// Path of a metadata file kept inside the prefix, as InstallPrefix::manifest_file gives it. It is
// used for the manifest, components and installer-version records.
fs::path zarnlib(const Scratch& s, std::string_view name) { return s.prefix.manifest_file(name); }

// Registers `name` with copies of the given files (relative path -> content).
Result<void> install(const Scratch& s, const std::string& name, const std::map<std::string, std::string>& files) {
  // Any failure returns early through TRY, so a refused name or copy leaves its transaction
  // uncommitted.
  Components components = TRY(Components::open(s.prefix));
  ComponentRegistration reg = components.add(name, Transaction(s.prefix, s.temp));
  for (const auto& [rel, content] : files) {
    // Sources go under src/<name>/<rel>, so two components with the same relative path still get
    // separate source files.
    fs::path src = s / "src" / name / rel;
    write_file(src, content);
    TRY(reg.copy_file(rel, src));
  }
  // finish consumes the registration and hands back the transaction. Nothing it wrote stays until
  // that transaction is committed.
  Transaction tx = TRY(std::move(reg).finish());
  TRY(std::move(tx).commit());
  return {};
}

Result<void> uninstall(const Scratch& s, const std::string& name) {
  Components components = TRY(Components::open(s.prefix));
  // The component is named by string only. Reading its manifest and checking its name and entries
  // happen inside uninstall, which is where refusals surface.
  InstalledComponent c(components, name);
  Transaction tx = TRY(c.uninstall(Transaction(s.prefix, s.temp)));
  TRY(std::move(tx).commit());
  return {};
}

TEST(ManifestEntry, DecodesAndEncodesRecordLines) {
  struct Case {
    std::string line;
    std::optional<ManifestEntry::Kind> kind;
    std::string word, path;
  };
  // A line splits at its first colon. "file:a:b" keeps "a:b" as the path. An empty or unrecognised
  // word gives Kind::Unknown, with the word kept in unknown_kind. A line with no colon does not
  // decode.
  const std::vector<Case> cases = {
      {"file:bin/zezid", ManifestEntry::Kind::File, "", "bin/zezid"},
      {"dir:share/doc/x", ManifestEntry::Kind::Dir, "", "share/doc/x"},
      {"file:a:b", ManifestEntry::Kind::File, "", "a:b"},
      {":x", ManifestEntry::Kind::Unknown, "", "x"},
      {"link:x", ManifestEntry::Kind::Unknown, "link", "x"},
      {"no colon", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto e = ManifestEntry::decode(c.line);
    ASSERT_EQ(e.has_value(), c.kind.has_value());
    if (!e) continue;
    EXPECT_EQ(e->kind, *c.kind);
    EXPECT_EQ(e->unknown_kind, c.word);
    EXPECT_EQ(e->path.generic_string(), c.path);
    // Round trip: re-encoding must reproduce the input exactly, Unknown kinds included.
    EXPECT_EQ(e->encode(), c.line);
  }
}

TEST(Components, RegistrationWritesTheThreeRecords) {
  Scratch s;
  // A fresh prefix lists no components, and opening it again afterwards still works.
  ASSERT_TRUE(Components::open(s.prefix).value().list().value().empty());
  write_file(s / "src/a.exe", "binary");
  write_file(s / "src/doc/x/index.html", "doc");
  Components components = Components::open(s.prefix).value();
  ComponentRegistration reg = components.add("zezid", Transaction(s.prefix, s.temp));
  ASSERT_TRUE(reg.copy_file("bin/a.exe", s / "src/a.exe"));
  ASSERT_TRUE(reg.copy_dir("share/doc/x", s / "src/doc/x"));
  auto tx = std::move(reg).finish();
  ASSERT_TRUE(tx.has_value()) << tx.error().to_alternate_string();
  ASSERT_TRUE(std::move(*tx).commit());

  // One entry per line with a final line feed, in the order of the copy calls.
  EXPECT_EQ(read_file(zarnlib(s, "manifest-zezid")), "file:bin/a.exe\ndir:share/doc/x\n");
  EXPECT_EQ(read_file(zarnlib(s, "components")), "zezid\n");
  // The version record has no line feed.
  EXPECT_EQ(read_file(zarnlib(s, "zarn-installer-version")), "3");
  EXPECT_EQ(read_file(s.prefix.path / "share/doc/x/index.html"), "doc");
  ASSERT_TRUE(components.find("zezid").value().has_value());
  EXPECT_FALSE(components.find("zarn").value().has_value());
}

TEST(Components, FinishRefusesANameThatIsNoFileNameAndKeepsRecordLines) {
  Scratch s;
  // The existing record lacks a final line feed. Appending must therefore insert one before the
  // new name, giving "zarn-std\nzezid\n" rather than joining the two names.
  write_file(zarnlib(s, "components"), "zarn-std");  // no final line feed
  auto before = snapshot(s.prefix.path);
  auto bad = install(s, "bin/zezid", {{"bin/x", "x"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid component name: 'bin/zezid'");
  // The refused install leaves every entry of the prefix as it was, modes and contents included.
  EXPECT_EQ(snapshot(s.prefix.path), before);

  ASSERT_TRUE(install(s, "zezid", {{"bin/zezid", "c"}}));
  EXPECT_EQ(read_file(zarnlib(s, "components")), "zarn-std\nzezid\n");
}

TEST(Components, UninstallFiltersTheRecordAndPrunesOnlyEmptyDirectories) {
  Scratch s;
  ASSERT_TRUE(install(s, "zarn-std-x86_64", {{"lib/zarnlib/x86_64/libstd.a", "std"}, {"share/doc/std/a.html", "a"}}));
  ASSERT_TRUE(install(s, "zezid", {{"bin/zezid", "c"}, {"share/doc/zezid/b.html", "b"}}));
  // A CR LF record, listing zezid twice.
  write_file(zarnlib(s, "components"), "zarn-std-x86_64\r\nzezid\r\nzezid\r\n");
  // From the CR LF record only "x86_64" comes back: the CR is dropped and the zarn-std- prefix
  // removed.
  EXPECT_EQ(installed_std_targets(Components::open(s.prefix).value()).value(), std::vector<std::string>{"x86_64"});

  auto done = uninstall(s, "zezid");
  ASSERT_TRUE(done.has_value()) << done.error().to_alternate_string();
  // Both zezid lines are filtered out, and the surviving line is rewritten with a plain LF.
  EXPECT_EQ(read_file(zarnlib(s, "components")), "zarn-std-x86_64\n");
  EXPECT_FALSE(fs::exists(zarnlib(s, "manifest-zezid")));
  // bin held only zezid's file, so it is pruned. share/doc/std still holds a file and stays.
  EXPECT_FALSE(fs::exists(s.prefix.path / "bin"));
  EXPECT_FALSE(fs::exists(s.prefix.path / "share/doc/zezid"));
  EXPECT_TRUE(fs::exists(s.prefix.path / "share/doc/std/a.html"));

  ASSERT_TRUE(uninstall(s, "zarn-std-x86_64"));
  EXPECT_FALSE(fs::exists(s.prefix.path / "share"));
  EXPECT_FALSE(fs::exists(s.prefix.manifest_file("x86_64")));
  EXPECT_EQ(read_file(zarnlib(s, "components")), "");  // lib/zarnlib and the prefix stay
}

TEST(Components, OpenChecksTheMetadataVersion) {
  struct Case {
    std::string content;
    std::string error;  // empty: opens
  };
  // Surrounding whitespace is trimmed before the text is compared with "3", including a no-break
  // space and an ideographic space. The error quotes the trimmed text, so an empty file gives an
  // empty quote.
  const std::vector<Case> cases = {
      {"3", ""},
      {" 3\r\n", ""},
      {"\u00a03\u3000", ""},
      {"2", "unsupported metadata version in existing installation: 2"},
      {"", "unsupported metadata version in existing installation: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Scratch s;
    write_file(zarnlib(s, "zarn-installer-version"), c.content);
    auto opened = Components::open(s.prefix);
    EXPECT_EQ(opened ? "" : opened.error().message(), c.error);
  }
}

TEST(Components, HostileRecordsAreRefusedAndChangeNothing) {
  struct Case {
    std::string name, component, manifest, error;
  };
  // From the prefix dir/toolchains/toolchain, "../../outside.txt" reaches the outside.txt each
  // case writes beside the toolchains folder. Uninstall must refuse before removing anything, that
  // file included.
  const std::vector<Case> cases = {
      {"entry climbing out", "zezid", "file:bin/zezid\nfile:../../outside.txt\n",
       "refusing path outside the installation directory: '../../outside.txt'"},
      {"absolute entry", "zezid", "file:/etc/outside.txt\n",
       "refusing path outside the installation directory: '/etc/outside.txt'"},
      {"empty entry", "zezid", "dir:\n", "refusing path outside the installation directory: ''"},
      {"name with a separator", "../../zezid", "", "invalid component name: '../../zezid'"},
      {"empty name", "", "", "invalid component name: ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    ASSERT_TRUE(install(s, "zezid", {{"bin/zezid", "c"}}));
    // Name cases leave the manifest clean, so they fail on the name and not on an entry.
    write_file(zarnlib(s, "manifest-zezid"), c.manifest.empty() ? "file:bin/zezid\n" : c.manifest);
    write_file(s / "outside.txt", "not ours");
    write_file(zarnlib(s, "components"), c.component + "\n");
    auto before = snapshot(s.prefix.path);
    LogCapture log;
    auto r = uninstall(s, c.component);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(snapshot(s.prefix.path), before);
    EXPECT_EQ(read_file(s / "outside.txt"), "not ours");
    // A refused uninstall also leaves no item in the temporary area.
    EXPECT_TRUE(s.temp_is_empty());
  }
}

}  // namespace
}  // namespace morvel::dist::component
