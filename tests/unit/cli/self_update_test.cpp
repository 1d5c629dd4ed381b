// The pieces of self update and self uninstall that need no process of their
// own: the release file, the version found in a program's --version output,
// the update root, and the check that keeps a misconfigured home from being
// deleted, with where each spelling of a home leads (the root folder and
// system folders are judged here only, never by running an uninstall).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/installer/home_guard.hpp"
#include "cli/ignorable_error.hpp"
#include "cli/installer/release_file.hpp"
#include "cli/installer/self_update.hpp"
#include "process/process.hpp"
#include "support/scratch.hpp"

namespace morvel::cli::installer {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseFile, VersionOrTheReasonItIsRefused) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<std::string> version;
    std::string cause;  // the message under "unable to parse morvel release file"
  };
  const auto with_version = [](std::string_view v) {
    return "schema-version = \"1\"\nversion = \"" + std::string(v) + "\"\n";
  };
  // The version becomes a folder of the setup program's address.
  const std::string refused = ": a version is 1 to 64 letters, digits, '.', '-' or '+', the first a letter or digit";
  const std::string longest(64, '9');
  const Case cases[] = {
      {"known schema", "schema-version = \"1\"\nversion = \"1.30.0\"\n", "1.30.0", ""},
      {"other keys ignored", "version = \"2.0.0-beta\"\nnotes = 3\nschema-version = \"1\"\n", "2.0.0-beta", ""},
      {"another schema", "schema-version = \"2\"\nversion = \"1.30.0\"\n", std::nullopt,
       "unknown variant `2`, expected `1`"},
      {"no version", "schema-version = \"1\"\n", std::nullopt, "missing field `version`"},
      {"no schema", "version = \"1.30.0\"\n", std::nullopt, "missing field `schema-version`"},
      {"version of another type", "schema-version = \"1\"\nversion = 130\n", std::nullopt,
       "invalid type: integer `130`, expected a string"},
      {"every character a version has", with_version("1.30.0-beta.2+Build.7"), "1.30.0-beta.2+Build.7", ""},
      {"longest version", with_version(longest), longest, ""},
      {"empty version", with_version(""), std::nullopt, "invalid version \"\"" + refused},
      {"version climbing out", with_version("../../../../x"), std::nullopt,
       "invalid version \"../../../../x\"" + refused},
      {"version climbing back in", with_version("9.9.9/../../9.9.9"), std::nullopt,
       "invalid version \"9.9.9/../../9.9.9\"" + refused},
      {"dots alone", with_version(".."), std::nullopt, "invalid version \"..\"" + refused},
      {"a query", with_version("1.0?x=1"), std::nullopt, "invalid version \"1.0?x=1\"" + refused},
      {"an escape", with_version("1.0\\u001b[2J"), std::nullopt, "invalid version \"1.0\\u{1b}[2J\"" + refused},
      {"one too long", with_version(longest + "9"), std::nullopt, "invalid version \"" + longest + "\"..." + refused},
      {"huge", with_version(std::string(60000, '1')), std::nullopt,
       "invalid version \"" + std::string(64, '1') + "\"..." + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_release_file(c.text);
    if (c.version) {
      ASSERT_TRUE(r) << r.error().to_alternate_string();
      EXPECT_EQ(*r, *c.version);
      continue;
    }
    ASSERT_FALSE(r);
    const auto chain = r.error().chain();
    ASSERT_EQ(chain.size(), 2u) << r.error().to_alternate_string();
    EXPECT_EQ(chain[0], "unable to parse morvel release file");
    EXPECT_EQ(chain[1], c.cause);
  }
  auto broken = parse_release_file("version = \n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().chain().front(), "unable to parse morvel release file");
}

TEST(SelfUpdateVersion, FirstVersionShapedTextWithWildcardDots) {
  struct Case {
    std::string_view name, output;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"installer line", "morvel-init 1.29.3 (edbc831ce 2026-11-02)\n", "1.29.3"},
      {"pre-release tail", "morvel 1.30.0-beta.2 (x)\n", "1.30.0-beta"},
      {"any character separates", "v1a22b3rc-1 x", "1a22b3rc-1"},
      {"digits alone", "12345", "12345"},
      {"leftmost wins", "10.2.3 and 4.5.6", "10.2.3"},
      {"a line feed is no separator", "1.2\n3.4\n5.6.7\n", "5.6.7"},
      {"too few runs", "version 1.2\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::find_version(c.output), c.want);
  }
}

TEST(SelfUpdateRoot, VariableOrDefault) {
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {"unset", {}, "https://static.zarn-lang.org/morvel"},
      {"empty", {{"MORVEL_UPDATE_ROOT", ""}}, "https://static.zarn-lang.org/morvel"},
      {"trailing slash kept", {{"MORVEL_UPDATE_ROOT", "file:///srv/up/"}}, "file:///srv/up/"},
      {"dist server does not move it", {{"MORVEL_DIST_SERVER", "http://127.0.0.1:1"}},
       "https://static.zarn-lang.org/morvel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update_root(Process::for_test(c.env)), c.want);
  }
}

TEST(HomeGuard, RefusesRootSystemAndUserHomeFolders) {
  test::ScratchDir scratch;
  const fs::path user = scratch / "home" / "user";
  fs::create_directories(user / "projects");
  fs::create_directory_symlink(user, scratch / "home-link");
  fs::create_directory_symlink("/", scratch / "root-link");
  fs::create_directory_symlink("/etc", scratch / "etc-link");
  fs::create_directory_symlink(scratch / "home-link", scratch / "link-link");
  fs::create_directory_symlink(scratch / "home", scratch / "holder-link");
  // Taken lexically, "projects-link/.." would be the scratch folder; the
  // system goes up from where the link leads.
  fs::create_directory_symlink(user / "projects", scratch / "projects-link");
  struct Case {
    std::string_view name;
    fs::path home;
    bool refused;
    std::string_view why;
  };
  const Case cases[] = {
      {"root", "/", true, "the root folder"},
      {"root with dots", "/usr/..", true, "the root folder"},
      {"usr", "/usr", true, "a system folder"},
      {"etc with slash", "/etc/", true, "a system folder"},
      {"usr local", "/usr/local", true, "a system folder"},
      {"var lib", "/var/lib", true, "a system folder"},
      {"user home", user, true, "your home folder"},
      {"user home with slash", user.string() + "/", true, "your home folder"},
      {"user home through a link", scratch / "home-link" / ".", true, "your home folder"},
      {"user home by dots", user / "projects" / "..", true, "your home folder"},
      {"holds the user home", scratch / "home", true, "a folder that holds your home folder"},
      {"a link to the user home", scratch / "home-link", true, "your home folder"},
      {"a link to the user home with slash", scratch.path().string() + "/home-link/", true, "your home folder"},
      {"a link to the user home with two slashes", scratch.path().string() + "/home-link//", true, "your home folder"},
      {"a link to a link to the user home", scratch / "link-link", true, "your home folder"},
      {"a link's parent by dots", scratch / "projects-link" / "..", true, "your home folder"},
      {"a link to a folder holding the user home", scratch / "holder-link", true,
       "a folder that holds your home folder"},
      {"a link to the root", scratch / "root-link", true, "the root folder"},
      {"a link to a system folder", scratch / "etc-link", true, "a system folder"},
      {"below the user home", user / ".morvel", false, ""},
      {"elsewhere", scratch / "data" / "brollo", false, ""},
      {"a program folder under opt", "/opt/morvel", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_home_removable("BROLLO_HOME", c.home, user);
    if (!c.refused) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("refusing to delete '{}' as the brollo home: it is {}; check `BROLLO_HOME`",
                                               c.home.string(), c.why));
  }
}

// Where each spelling of a home stands: the entry that is removed, and where
// it leads.
TEST(HomeGuard, EachSpellingIsLocatedAsTheSystemReachesIt) {
  test::ScratchDir scratch;
  const fs::path root = fs::canonical(scratch.path());
  fs::create_directories(root / "data" / "inner");
  fs::create_directory_symlink(root / "data", root / "link");
  fs::create_directory_symlink(root / "link", root / "link-link");
  fs::create_directory_symlink(root / "data" / "inner", root / "inner-link");
  struct Case {
    std::string_view name;
    fs::path home;
    HomeKind kind;
    fs::path location, target;
  };
  const Case cases[] = {
      {"folder", root / "data", HomeKind::Folder, root / "data", root / "data"},
      {"folder with slash", root.string() + "/data/", HomeKind::Folder, root / "data", root / "data"},
      {"folder with two slashes", root.string() + "/data//", HomeKind::Folder, root / "data", root / "data"},
      {"folder with a dot", root / "data" / ".", HomeKind::Folder, root / "data", root / "data"},
      {"folder by dots", root / "data" / "inner" / "..", HomeKind::Folder, root / "data", root / "data"},
      {"link", root / "link", HomeKind::Link, root / "link", root / "data"},
      {"link with slash", root.string() + "/link/", HomeKind::Link, root / "link", root / "data"},
      {"link with two slashes", root.string() + "/link//", HomeKind::Link, root / "link", root / "data"},
      {"link with a dot", root / "link" / ".", HomeKind::Link, root / "link", root / "data"},
      {"link to a link", root / "link-link", HomeKind::Link, root / "link-link", root / "data"},
      {"through a link", root / "link" / "inner", HomeKind::Folder, root / "data" / "inner", root / "data" / "inner"},
      {"a link's parent by dots", root / "inner-link" / "..", HomeKind::Folder, root / "data", root / "data"},
      {"missing", root / "none" / "home", HomeKind::Folder, root / "none" / "home", root / "none" / "home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = locate_home(c.home);
    ASSERT_TRUE(at) << at.error().to_alternate_string();
    EXPECT_EQ(at->kind, c.kind);
    EXPECT_EQ(at->location, c.location);
    EXPECT_EQ(at->target, c.target);
  }
  // A link loop cannot be judged, so it is refused.
  fs::create_directory_symlink(root / "loop", root / "loop");
  auto loop = check_home_removable("MORVEL_HOME", root / "loop" / "x", std::nullopt);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().message().starts_with("refusing to delete '" + (root / "loop" / "x").string() +
                                                 "' as the morvel home: its path cannot be resolved"))
      << loop.error().message();
}

TEST(HomeGuard, WithinIsJudgedByWhereBothLead) {
  test::ScratchDir scratch;
  const fs::path root = fs::canonical(scratch.path());
  fs::create_directories(root / "a" / "b");
  fs::create_directory_symlink(root / "a", root / "a-link");
  EXPECT_TRUE(resolves_within(root / "a", root / "a" / "b"));
  EXPECT_TRUE(resolves_within(root / "a", root / "a"));
  EXPECT_TRUE(resolves_within(root / "a-link", root / "a" / "b"));
  EXPECT_TRUE(resolves_within(root / "a", root / "a-link" / "b" / "c"));
  EXPECT_FALSE(resolves_within(root / "a" / "b", root / "a"));
  EXPECT_FALSE(resolves_within(root / "a-link", root / "elsewhere"));
}

TEST(HomeGuard, LinkHomesAreJudgedWhereTheLinkStands) {
  test::ScratchDir scratch;
  fs::create_directories(scratch / "data");
  fs::create_directory_symlink(scratch / "data", scratch / "brollo");
  auto linked = check_home_removable("BROLLO_HOME", scratch / "brollo", std::nullopt);
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->kind, HomeKind::Link);
  EXPECT_EQ(linked->location, fs::canonical(scratch.path()) / "brollo");
  EXPECT_EQ(linked->target, fs::canonical(scratch.path()) / "data");

  auto folder = check_home_removable("MORVEL_HOME", scratch / "data", std::nullopt);
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(folder->kind, HomeKind::Folder);

  // Without a known user home only the root and system folders are refused.
  auto root = check_home_removable("MORVEL_HOME", "/", std::nullopt);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message(), "refusing to delete '/' as the morvel home: it is the root folder; check `MORVEL_HOME`");
}

}  // namespace
}  // namespace morvel::cli::installer
