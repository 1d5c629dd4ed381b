/*
 * Exercises DirectoryPackage, which opens an unpacked installer tree and reads its component list
 * and each component's manifest.in. It installs a component into the prefix inside a Transaction
 * that only takes effect on commit. Uninstall goes through Components and InstalledComponent with
 * its own Transaction. The fault tables break one step per case and check several things: the
 * exact outer message, an unchanged prefix snapshot, an untouched file outside the prefix, a
 * rollback log line, and an empty temporary area. DownloadReader's reads and open errors are
 * covered last.
 */
#include "distribution/component/package.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "distribution/component/download_reader.hpp"
#include "support/descriptors.hpp"
#include "dist_support.hpp"

namespace morvel::dist::component {
namespace {

using namespace morvel::dist::test;
using ::testing::HasSubstr;

// An installer package holding "zezid" (two files and a directory) and "brollo".
fs::path make_package(const fs::path& root) {
  // Version 3 is the only version create accepts, as a test below checks.
  write_file(root / "zarn-installer-version", "3\n");
  write_file(root / "components", "zezid\nbrollo\n");
  // Entries are kind:path relative to the component directory. A dir entry covers the whole tree
  // below it, including the nested img file.
  write_file(root / "zezid/manifest.in", "file:bin/zezid\nfile:lib/libzarn.so\ndir:share/doc/zezid\n");
  write_file(root / "zezid/bin/zezid", "#!/bin/sh\necho zezid\n");
  // The exec bit is added so the install test can check it survives the move.
  fs::permissions(root / "zezid/bin/zezid", fs::perms::owner_exec, fs::perm_options::add);
  write_file(root / "zezid/lib/libzarn.so", "lib");
  write_file(root / "zezid/share/doc/zezid/index.html", "<html>");
  write_file(root / "zezid/share/doc/zezid/img/logo.svg", "<svg>");
  write_file(root / "brollo/manifest.in", "file:bin/brollo\n");
  write_file(root / "brollo/bin/brollo", "brollo");
  return root;
}

// The root is wrapped in a temp::Dir, so the package owns the tree. Tests show it gone after a
// moved install or a failed open. Copy placement leaves it in place.
Result<DirectoryPackage> open_package(const fs::path& root, Placement placement = Placement::Move) {
  return DirectoryPackage::create(utils::temp::Dir(root), placement);
}

// TRY returns the first error at once. The Transaction is handed to install by value and returned
// on success, and only commit, called on an rvalue, finishes it.
Result<void> install(Scratch& s, const fs::path& pkg_root, const std::string& name,
                     std::optional<std::string_view> short_name = std::nullopt, Placement placement = Placement::Move) {
  DirectoryPackage pkg = TRY(open_package(pkg_root, placement));
  Components components = TRY(Components::open(s.prefix));
  Transaction tx = TRY(pkg.install(components, name, short_name, Transaction(s.prefix, s.temp)));
  TRY(std::move(tx).commit());
  return {};
}

Result<void> uninstall(Scratch& s, const std::string& name) {
  Components components = TRY(Components::open(s.prefix));
  Transaction tx = TRY(InstalledComponent(components, name).uninstall(Transaction(s.prefix, s.temp)));
  TRY(std::move(tx).commit());
  return {};
}

// The prefix holds "brollo" from an earlier install, so the records exist.
void with_brollo(Scratch& s) { ASSERT_TRUE(install(s, make_package(s / "first"), "brollo")); }

TEST(DirectoryPackage, InstallThenUninstallLeavesThePrefixAsBefore) {
  Scratch s;
  with_brollo(s);
  // The snapshot after brollo's install is the state uninstalling zezid must restore exactly.
  const auto before = snapshot(s.prefix.path);

  auto installed = install(s, make_package(s / "pkg"), "zezid");
  ASSERT_TRUE(installed.has_value()) << installed.error().to_alternate_string();
  const fs::path& p = s.prefix.path;
  EXPECT_EQ(read_file(p / "share/doc/zezid/img/logo.svg"), "<svg>");
  EXPECT_NE(fs::status(p / "bin/zezid").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_file(s.prefix.manifest_file("manifest-zezid")),
            "file:bin/zezid\nfile:lib/libzarn.so\ndir:share/doc/zezid\n");
  // The components record keeps install order, with earlier components first.
  EXPECT_EQ(read_file(s.prefix.manifest_file("components")), "brollo\nzezid\n");
  EXPECT_FALSE(fs::exists(s / "pkg"));  // the package's tree is dropped with it

  auto removed = uninstall(s, "zezid");
  ASSERT_TRUE(removed.has_value()) << removed.error().to_alternate_string();
  EXPECT_EQ(snapshot(p), before);
  EXPECT_TRUE(s.temp_is_empty());
}

// inject receives the package root and the prefix path. error may contain {pkg} and {prefix},
// filled in per case.
struct Fault {
  std::string name;
  std::function<void(const fs::path& pkg, const fs::path& prefix)> inject;
  std::string error;  // outermost message
};

TEST(DirectoryPackage, AFailureAtEachInstallStepRollsBackExactly) {
  const std::string manifest_in = "file:bin/zezid\nfile:lib/libzarn.so\ndir:share/doc/zezid\n";
  // Cases follow the install steps: reading manifest.in, moving the first file, a conflict on the
  // second, line parsing, path checks, the component record, then the components and version
  // records.
  const std::vector<Fault> faults = {
      {"no manifest.in", [](auto& pkg, auto&) { fs::remove(pkg / "zezid/manifest.in"); },
       "could not read package manifest file: '{pkg}/zezid/manifest.in'"},
      {"first source missing", [](auto& pkg, auto&) { fs::remove(pkg / "zezid/bin/zezid"); },
       "could not rename 'component' file from '{pkg}/zezid/bin/zezid' to '{prefix}/bin/zezid': "
       "No such file or directory (os error 2)"},
      {"second entry conflicts", [](auto&, auto& prefix) { write_file(prefix / "lib/libzarn.so", "other"); },
       "failed to install component: 'zezid', detected conflict: 'lib/libzarn.so'"},
      {"third line has no colon",
       [&](auto& pkg, auto&) { write_file(pkg / "zezid/manifest.in", "file:bin/zezid\nfile:lib/libzarn.so\nbroken\n"); },
       "component manifest for 'zezid' is corrupt"},
      {"unknown kind", [&](auto& pkg, auto&) { write_file(pkg / "zezid/manifest.in", "file:bin/zezid\nlink:x\n"); },
       "component manifest for 'zezid' is corrupt"},
      {"unknown kind with a climbing path",
       [&](auto& pkg, auto&) { write_file(pkg / "zezid/manifest.in", "file:bin/zezid\nbogus:../../x\n"); },
       "component manifest for 'zezid' is corrupt"},
      {"entry with a NUL byte",
       [&](auto& pkg, auto&) {
         // The explicit length of 40 keeps the embedded NUL and "junk" (15 + 19 + 1 + 5 bytes),
         // which a plain string literal conversion would cut at the NUL.
         write_file(pkg / "zezid/manifest.in", std::string("file:bin/zezid\ndir:share/doc/zezid\0junk\n", 40));
       },
       "refusing path outside the installation directory: 'share/doc/zezid\\0junk'"},
      {"entry climbing out",
       [&](auto& pkg, auto&) { write_file(pkg / "zezid/manifest.in", "file:bin/zezid\nfile:../../escape\n"); },
       "refusing path outside the installation directory: '../../escape'"},
      {"entry through a link out of the package",
       [&](auto& pkg, auto&) {
         // The link sits inside the component directory but points outside the package. The error
         // names the link, not only the file reached through it.
         fs::create_directory_symlink(pkg.parent_path() / "elsewhere", pkg / "zezid/share/up");
         write_file(pkg.parent_path() / "elsewhere/secret", "not the package's");
         write_file(pkg / "zezid/manifest.in", "file:bin/zezid\nfile:share/up/secret\n");
       },
       "refusing path through the symbolic link 'zezid/share/up': 'zezid/share/up/secret'"},
      {"component manifest already there",
       [](auto&, auto& prefix) { write_file(prefix / "lib/zarnlib/manifest-zezid", "stale"); },
       "failed to install component: 'zezid', detected conflict: 'lib/zarnlib/manifest-zezid'"},
      {"components record is a directory",
       [](auto&, auto& prefix) {
         fs::remove(prefix / "lib/zarnlib/components");
         fs::create_directories(prefix / "lib/zarnlib/components");
       },
       "could not write components file: '{prefix}/lib/zarnlib/components'"},
      {"version record is a directory",
       [](auto&, auto& prefix) {
         fs::remove(prefix / "lib/zarnlib/zarn-installer-version");
         fs::create_directories(prefix / "lib/zarnlib/zarn-installer-version");
       },
       "could not write zarn-installer-version file: '{prefix}/lib/zarnlib/zarn-installer-version'"},
      {"components record is a link out of the prefix",
       [](auto&, auto& prefix) {
         fs::remove(prefix / "lib/zarnlib/components");
         fs::create_symlink(prefix.parent_path() / "outside", prefix / "lib/zarnlib/components");
       },
       "refusing to write a record through a symbolic link: '{prefix}/lib/zarnlib/components'"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    Scratch s;
    with_brollo(s);
    fs::path pkg = make_package(s / "pkg");
    // This file sits outside the prefix and must still hold its text after every failure.
    write_file(s / "outside", "not ours");
    f.inject(pkg, s.prefix.path);
    // The snapshot is taken after injection, so the expected state already includes the fault.
    const auto before = snapshot(s.prefix.path);

    LogCapture log;
    auto r = install(s, pkg, "zezid");
    ASSERT_FALSE(r.has_value());
    std::string want = f.error;
    // Only the first occurrence of each placeholder is replaced, and each message holds at most
    // one of each.
    for (auto [key, value] : {std::pair{"{pkg}", pkg.string()}, std::pair{"{prefix}", s.prefix.path.string()}})
      if (auto at = want.find(key); at != std::string::npos) want.replace(at, std::string_view(key).size(), value);
    EXPECT_EQ(r.error().message(), want);
    EXPECT_EQ(snapshot(s.prefix.path), before);
    EXPECT_EQ(read_file(s / "outside"), "not ours");
    EXPECT_THAT(log.text(), HasSubstr("rolling back changes"));
    EXPECT_TRUE(s.temp_is_empty());
  }
}

TEST(DirectoryPackage, AFailureAtEachUninstallStepRollsBackExactly) {
  // Record paths live under lib/zarnlib in the prefix.
  auto zarnlib = [](const fs::path& prefix) { return prefix / "lib/zarnlib"; };
  const std::vector<Fault> faults = {
      {"components record missing", [&](auto&, auto& prefix) { fs::remove(zarnlib(prefix) / "components"); },
       "could not copy components file from '{prefix}/lib/zarnlib/components' to '{temp}'"},
      {"component manifest missing", [&](auto&, auto& prefix) { fs::remove(zarnlib(prefix) / "manifest-zezid"); },
       "could not read component file: '{prefix}/lib/zarnlib/manifest-zezid'"},
      {"line without colon",
       [&](auto&, auto& prefix) { write_file(zarnlib(prefix) / "manifest-zezid", "file:bin/zezid\ngarbage\n"); },
       "component manifest for 'zezid' is corrupt"},
      {"unknown kind in the middle",
       [&](auto&, auto& prefix) {
         write_file(zarnlib(prefix) / "manifest-zezid", "file:bin/zezid\nlink:x\nfile:lib/libzarn.so\ndir:share/doc/zezid\n");
       },
       "component manifest for 'zezid' is corrupt"},
      {"a listed file is gone", [](auto&, auto& prefix) { fs::remove(prefix / "bin/zezid"); },
       "failure removing component 'zezid', directory does not exist: 'bin/zezid'"},
      {"entry climbing out",
       [&](auto&, auto& prefix) {
         write_file(zarnlib(prefix) / "manifest-zezid", "file:bin/zezid\nfile:../outside\ndir:share/doc/zezid\n");
       },
       "refusing path outside the installation directory: '../outside'"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    Scratch s;
    with_brollo(s);
    // zezid is installed first, so each fault damages a working installation before uninstall
    // runs.
    ASSERT_TRUE(install(s, make_package(s / "pkg"), "zezid"));
    write_file(s / "outside", "not ours");
    // The package tree was moved into the prefix by that install, so the injectors only touch the
    // prefix.
    f.inject(s / "pkg", s.prefix.path);
    const auto before = snapshot(s.prefix.path);

    LogCapture log;
    auto r = uninstall(s, "zezid");
    ASSERT_FALSE(r.has_value());
    std::string got = r.error().message();
    std::string want = f.error;
    // 8 and 6 are the lengths of "{prefix}" and "{temp}".
    if (auto at = want.find("{prefix}"); at != std::string::npos) want.replace(at, 8, s.prefix.path.string());
    if (auto at = want.find("{temp}"); at != std::string::npos) {
      // The temporary file's name is random; it lies in the temporary area.
      std::string root = s.temp->root_directory().string() + "/";
      want.replace(at, 6, root);
      // The temporary file's name is random, so only the text up to the temporary root is
      // compared. got is then set to want so the final equality holds for this case.
      ASSERT_TRUE(got.starts_with(want.substr(0, at + root.size()))) << got;
      got = want;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(snapshot(s.prefix.path), before);
    EXPECT_EQ(read_file(s / "outside"), "not ours");
    EXPECT_THAT(log.text(), HasSubstr("rolling back changes"));
    EXPECT_TRUE(s.temp_is_empty());
  }
}

TEST(DirectoryPackage, OpensOnlyVersionThreeAndDropsItsTreeOnFailure) {
  struct Case {
    std::string version;
    std::string error;  // empty: opens
  };
  // Trailing CR LF around 3 is accepted, while 2 is refused.
  const std::vector<Case> cases = {{"3\r\n", ""}, {"2", "unsupported installer version: 2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Scratch s;
    fs::path root = make_package(s / "pkg");
    write_file(root / "zarn-installer-version", c.version);
    auto pkg = open_package(root);
    if (c.error.empty()) {
      ASSERT_TRUE(pkg.has_value());
      continue;
    }
    ASSERT_FALSE(pkg.has_value());
    EXPECT_EQ(pkg.error().message(), c.error);
    // A failed open deletes the package tree as well.
    EXPECT_FALSE(fs::exists(root));
  }

  Scratch s;
  fs::path root = make_package(s / "pkg");
  // Without the components file, open fails and still drops the tree.
  fs::remove(root / "components");
  auto pkg = open_package(root);
  ASSERT_FALSE(pkg.has_value());
  EXPECT_EQ(pkg.error().message(), fmt::format("could not read package components file: '{}'", (root / "components").string()));
  EXPECT_FALSE(fs::exists(root));
}

TEST(DirectoryPackage, InstallsFromTheShortNameDirectoryUnderTheFullName) {
  Scratch s;
  fs::path root = s / "pkg";
  write_file(root / "zarn-installer-version", "3");
  // zls is listed twice with CRLF endings. components() returns it once, and the records are
  // written with plain LF.
  write_file(root / "components", "zls\r\nzls\r\n");
  write_file(root / "zls/manifest.in", "file:bin/zls\r\ndir:share/zls\r\n");
  write_file(root / "zls/bin/zls", "zls");
  write_file(root / "zls/share/zls/readme", "read me");

  DirectoryPackage pkg = open_package(root, Placement::Copy).value();
  EXPECT_EQ(pkg.components(), std::vector<std::string>{"zls"});
  // The package directory uses the short name, so the full name alone is not found.
  EXPECT_TRUE(pkg.contains("zls-preview", "zls"));
  EXPECT_FALSE(pkg.contains("zls-preview", std::nullopt));

  Components components = Components::open(s.prefix).value();
  auto tx = pkg.install(components, "zls-preview", "zls", Transaction(s.prefix, s.temp));
  ASSERT_TRUE(tx.has_value()) << tx.error().to_alternate_string();
  ASSERT_TRUE(std::move(*tx).commit());
  EXPECT_EQ(read_file(s.prefix.manifest_file("components")), "zls-preview\n");
  EXPECT_EQ(read_file(s.prefix.manifest_file("manifest-zls-preview")), "file:bin/zls\ndir:share/zls\n");
  EXPECT_EQ(read_file(s.prefix.path / "share/zls/readme"), "read me");
  EXPECT_TRUE(fs::exists(root / "zls/bin/zls"));  // copied, not moved
}

TEST(DownloadReader, ReadsTheFileAndNamesWhyOneCannotBeOpened) {
  Scratch s;
  write_file(s / "archive.tar.xz", "0123456789");
  DownloadReader reader = open_download_reader(s / "archive.tar.xz").value();
  // The buffer holds 16 bytes against a 10-byte file: the first read returns 10 and the next
  // returns 0 at end of file.
  std::string buf(16, '\0');
  EXPECT_EQ(reader.read(buf).value(), 10u);
  EXPECT_EQ(buf.substr(0, 10), "0123456789");
  EXPECT_EQ(reader.read(buf).value(), 0u);

  // The optional lives until the lambda returns, so the descriptors are released right after the
  // open attempt.
  auto opened = [&](const fs::path& path, int spare_descriptors) {
    std::optional<morvel::test::DescriptorsUsedUp> used_up;
    if (spare_descriptors >= 0) used_up.emplace(spare_descriptors);
    return open_download_reader(path);
  };
  struct Case {
    const char* name;
    fs::path path;
    int spare_descriptors;  // all but these taken; -1: none taken
    std::string cause;
  };
  const Case cases[] = {
      {"missing", s / "gone.tar.xz", -1, "No such file or directory (os error 2)"},
      {"no descriptor left", s / "archive.tar.xz", 0, "Too many open files (os error 24)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = opened(c.path, c.spare_descriptors);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{fmt::format("could not read downloaded file: '{}'", c.path.string()), c.cause}));
  }
}

}  // namespace
}  // namespace morvel::dist::component
