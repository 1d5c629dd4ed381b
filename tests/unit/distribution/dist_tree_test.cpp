// The test distribution tree is read back by the program's own manifest
// reader, and its archives are real installer packages.
#include "support/dist_tree.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <set>

#include "distribution/manifest.hpp"
#include "dist_support.hpp"
#include "support/mock_tool.hpp"

namespace morvel::dist {
namespace {

using namespace morvel::dist::test;
using morvel::test::Compression;
using morvel::test::DistTree;
using morvel::test::standard_channel;

// Entry names and the content of "components" of one archive.
std::pair<std::set<std::string>, std::string> read_archive(const fs::path& p) {
  // The reader accepts any compression filter but only the tar format, so every compression goes
  // through the same reading path.
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_tar(a);
  std::set<std::string> names;
  std::string components;
  // EXPECT instead of ASSERT, because gtest's ASSERT macros need a void function and this one
  // returns a value.
  EXPECT_EQ(archive_read_open_filename(a, p.c_str(), 65536), ARCHIVE_OK) << p;
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(e);
    names.insert(name);
    // Only an entry whose name ends in /components is read, in one call sized from the header's
    // entry size. If several entries match, the last one wins.
    if (name.ends_with("/components")) {
      components.resize(static_cast<std::size_t>(archive_entry_size(e)));
      archive_read_data(a, components.data(), components.size());
    }
  }
  // The reader is freed on every path, whether or not opening succeeded.
  archive_read_free(a);
  return {names, components};
}

TEST(DistTree, PublishesAManifestTheProgramReads) {
  Scratch s;
  DistTree tree(s / "server", morvel::test::mock_tool_exe());
  auto ch = standard_channel("nightly", "2024-05-06", "1.82.0");
  ch.renames["zarn-analyzer-old"] = "zarn-analysis";
  tree.publish(ch, {.as_current = true, .dated = true, .staging = true});

  // The current, dated and staging manifests must all parse the same way. Each needs a .sha256
  // companion whose first 64 characters equal the manifest's SHA-256 in hex.
  for (const fs::path& p : {tree.manifest("nightly"), tree.manifest("nightly", "2024-05-06"),
                            s / "server/dist/staging/channel-zarn-nightly.toml"}) {
    SCOPED_TRACE(p.string());
    auto m = Manifest::parse(read_file(p));
    ASSERT_TRUE(m.has_value()) << m.error().to_alternate_string();
    EXPECT_EQ(m->date, "2024-05-06");
    EXPECT_EQ(m->renames.at("zarn-analyzer-old").to, "zarn-analysis");
    // The minimal profile keeps the order standard_channel gives it.
    EXPECT_EQ(m->profiles.at(Profile::Minimal), (std::vector<std::string>{"zezid", "zarn-std", "brollo"}));
    std::string companion = read_file(p.string() + ".sha256");
    EXPECT_EQ(companion.substr(0, 64), morvel::test::sha256_file(p));
  }

  Manifest m = Manifest::parse(read_file(tree.manifest("nightly"))).value();
  // value() at each step fails the test if the package or its target is missing.
  const TargetedPackage* zezid = m.get_package("zezid").value()->target_package(TargetTuple("x86_64-unknown-linux-gnu")).value();
  ASSERT_EQ(zezid->bins.size(), 3u);
  // Every archive is named by its address and hashes to the manifest's hash.
  for (const auto& b : zezid->bins) {
    SCOPED_TRACE(b.url);
    // Addresses point at the public server layout. The local file is found under the date folder
    // by the address's file name.
    ASSERT_TRUE(b.url.starts_with("https://static.zarn-lang.org/dist/2024-05-06/zezid-1.82.0-x86_64-unknown-linux-gnu.tar."));
    fs::path local = s / "server/dist/2024-05-06" / fs::path(b.url).filename();
    EXPECT_EQ(morvel::test::sha256_file(local), b.hash);
  }
}

TEST(DistTree, ArchivesAreInstallerPackagesInEveryCompression) {
  Scratch s;
  DistTree tree(s / "server", morvel::test::mock_tool_exe());
  auto ch = standard_channel("stable", "2024-05-02", "1.80.0");
  tree.publish(ch);
  // Each compression must hold the installer-version file, and the component directory with
  // manifest.in and the binary.
  for (Compression c : {Compression::GZip, Compression::XZ, Compression::ZStd}) {
    auto [names, components] = read_archive(tree.archive(ch, "zezid", "x86_64-unknown-linux-gnu", c));
    std::string top = "zezid-1.80.0-x86_64-unknown-linux-gnu/";
    EXPECT_TRUE(names.contains(top + "zarn-installer-version"));
    EXPECT_TRUE(names.contains(top + "zezid-x86_64-unknown-linux-gnu/manifest.in"));
    EXPECT_TRUE(names.contains(top + "zezid-x86_64-unknown-linux-gnu/bin/zezid"));
    // The components record names the target-qualified component, with a final line feed.
    EXPECT_EQ(components, "zezid-x86_64-unknown-linux-gnu\n");
  }
  // Target "*" gives a component name without a target suffix, here "zarn-docs".
  auto [docs, docs_components] = read_archive(tree.archive(ch, "zarn-docs", "*", Compression::GZip));
  EXPECT_EQ(docs_components, "zarn-docs\n");
}

TEST(DistTree, LegacyChannelListNamesItsTarballs) {
  Scratch s;
  DistTree tree(s / "server", morvel::test::mock_tool_exe());
  tree.publish_legacy(standard_channel("stable", "2023-01-01", "1.79.0"));
  // The legacy channel file lists the combined tarball's file name, one per line.
  EXPECT_EQ(read_file(s / "server/dist/channel-zarn-stable"), "zarn-1.79.0-x86_64-unknown-linux-gnu.tar.gz\n");
  auto [names, components] = read_archive(s / "server/dist/zarn-1.79.0-x86_64-unknown-linux-gnu.tar.gz");
  // The combined tarball's record lists zezid, brollo and zarn-docs in that order; zarn-std is not
  // among them.
  EXPECT_EQ(components, "zezid\nbrollo\nzarn-docs\n");
  EXPECT_TRUE(names.contains("zarn-1.79.0-x86_64-unknown-linux-gnu/brollo/bin/brollo"));
}

}  // namespace
}  // namespace morvel::dist
