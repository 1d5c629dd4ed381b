// The check that keeps a misconfigured home from being deleted, with where
// each spelling of a home leads (the root folder and system folders are
// judged here only, never by running an uninstall).
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/installer/home_guard.hpp"
#include "process/process.hpp"
#include "support/scratch.hpp"

namespace morvel::cli::installer {
namespace {

namespace fs = std::filesystem;

// Each case runs check_home_removable with `user` as the only known user home. A refusal must
// carry the exact message, naming BROLLO_HOME and the reason, so rewording any reason in the guard
// breaks this table. The links built first let the same folders be reached under other spellings.
TEST(HomeGuard, RefusesRootSystemAndUserHomeFolders) {
  test::ScratchDir scratch;
  const fs::path user = scratch / "home" / "user";
  fs::create_directories(user / "projects");
  // home-link leads to the user home, so the guard must compare where a path leads rather than how
  // it is written.
  fs::create_directory_symlink(user, scratch / "home-link");
  // root-link and etc-link show that going through a link does not let the root or a system folder
  // pass.
  fs::create_directory_symlink("/", scratch / "root-link");
  fs::create_directory_symlink("/etc", scratch / "etc-link");
  // link-link is a chain of two links, so resolution has to follow more than one hop before
  // comparing.
  fs::create_directory_symlink(scratch / "home-link", scratch / "link-link");
  // holder-link leads to the parent of the user home, which must be refused as a holder, not as
  // the home itself.
  fs::create_directory_symlink(scratch / "home", scratch / "holder-link");
  // Taken lexically, "projects-link/.." would be the scratch folder; the
  // system goes up from where the link leads.
  fs::create_directory_symlink(user / "projects", scratch / "projects-link");
  // When refused is false the check must succeed and why is not read; otherwise why is the text
  // that follows "it is" in the message.
  struct Case {
    std::string_view name;
    fs::path home;
    bool refused;
    std::string_view why;
  };
  // Trailing single or double slashes, "." and ".." must each give the same verdict as the plain
  // path, e.g. "/usr/.." counts as the root. A path below the user home, a path beside it and
  // "/opt/morvel" are allowed.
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
    auto r = check_home_removable("BROLLO_HOME", c.home, {user});
    if (!c.refused) {
      // The streamed message is evaluated only if the expectation fails, so r.error() is read only
      // when r holds an error.
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    // ASSERT ends the test here, so the message check below never reads the error of a success
    // value.
    ASSERT_FALSE(r);
    // The message quotes c.home as written, not as resolved, e.g. "/usr/.." appears verbatim
    // beside "the root folder".
    EXPECT_EQ(r.error().message(), fmt::format("refusing to delete '{}' as the brollo home: it is {}; check `BROLLO_HOME`",
                                               c.home.string(), c.why));
  }
}

// Where each spelling of a home stands: the entry that is removed, and where
// it leads.
TEST(HomeGuard, EachSpellingIsLocatedAsTheSystemReachesIt) {
  test::ScratchDir scratch;
  // The scratch folder is canonicalised because the expected paths are compared against fully
  // resolved ones.
  const fs::path root = fs::canonical(scratch.path());
  fs::create_directories(root / "data" / "inner");
  // link leads to data, link-link to link, and inner-link to data/inner, giving a direct link, a
  // chain and a link to a nested folder.
  fs::create_directory_symlink(root / "data", root / "link");
  fs::create_directory_symlink(root / "link", root / "link-link");
  fs::create_directory_symlink(root / "data" / "inner", root / "inner-link");
  // location is the entry that would be removed and target is where it leads; for a Folder the two
  // are the same path.
  struct Case {
    std::string_view name;
    fs::path home;
    HomeKind kind;
    fs::path location, target;
  };
  // A trailing slash, double slash or "." after a link still locates the link itself, not its
  // target. A link in the middle of the path is followed, so "link/inner" is a Folder at
  // data/inner. "inner-link/.." goes up from data/inner to data. A path that does not exist is
  // located as a Folder at its own spelling, without an error.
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
    // to_alternate_string is evaluated only when the assertion fails, to show why the path could
    // not be located.
    ASSERT_TRUE(at) << at.error().to_alternate_string();
    EXPECT_EQ(at->kind, c.kind);
    EXPECT_EQ(at->location, c.location);
    EXPECT_EQ(at->target, c.target);
  }
  // A link loop cannot be judged, so it is refused.
  fs::create_directory_symlink(root / "loop", root / "loop");
  // No user homes are passed, so the failure can come only from resolving the path. starts_with
  // leaves whatever follows the fixed prefix unchecked.
  auto loop = check_home_removable("MORVEL_HOME", root / "loop" / "x", {});
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().message().starts_with("refusing to delete '" + (root / "loop" / "x").string() +
                                                 "' as the morvel home: its path cannot be resolved"))
      << loop.error().message();
}

// resolves_within(outer, inner) resolves both sides. It holds when inner leads to outer or below
// it. A path equal to outer counts as within, and a trailing part that does not exist, such as
// "b/c", is still judged by its resolved prefix.
TEST(HomeGuard, WithinIsJudgedByWhereBothLead) {
  test::ScratchDir scratch;
  const fs::path root = fs::canonical(scratch.path());
  fs::create_directories(root / "a" / "b");
  fs::create_directory_symlink(root / "a", root / "a-link");
  EXPECT_TRUE(resolves_within(root / "a", root / "a" / "b"));
  EXPECT_TRUE(resolves_within(root / "a", root / "a"));
  EXPECT_TRUE(resolves_within(root / "a-link", root / "a" / "b"));
  EXPECT_TRUE(resolves_within(root / "a", root / "a-link" / "b" / "c"));
  // A parent is not within its own child.
  EXPECT_FALSE(resolves_within(root / "a" / "b", root / "a"));
  EXPECT_FALSE(resolves_within(root / "a-link", root / "elsewhere"));
}

// A successful check returns the located home, with its kind, location and target.
TEST(HomeGuard, LinkHomesAreJudgedWhereTheLinkStands) {
  test::ScratchDir scratch;
  fs::create_directories(scratch / "data");
  fs::create_directory_symlink(scratch / "data", scratch / "brollo");
  // An empty list of user homes leaves only the root and system folders protected.
  auto linked = check_home_removable("BROLLO_HOME", scratch / "brollo", {});
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->kind, HomeKind::Link);
  // Both paths are compared to the canonical scratch folder, since the check returns resolved
  // paths: the link's own place for location, data for target.
  EXPECT_EQ(linked->location, fs::canonical(scratch.path()) / "brollo");
  EXPECT_EQ(linked->target, fs::canonical(scratch.path()) / "data");

  auto folder = check_home_removable("MORVEL_HOME", scratch / "data", {});
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(folder->kind, HomeKind::Folder);

  // Without a known user home only the root and system folders are refused.
  auto root = check_home_removable("MORVEL_HOME", "/", {});
  ASSERT_FALSE(root);
  // The variable name passed in is echoed back in backticks, so the message names MORVEL_HOME
  // here.
  EXPECT_EQ(root.error().message(), "refusing to delete '/' as the morvel home: it is the root folder; check `MORVEL_HOME`");
}

// HOME and the account's home are each protected, as written and as the
// system reaches them: HOME set elsewhere leaves the account's home guarded,
// and a user home that is a link guards the real folders above its target.
TEST(HomeGuard, EveryUserHomeIsGuardedAsWrittenAndAsResolved) {
  test::ScratchDir scratch;
  // account, elsewhere and real are separate folders, and home-link below leads to real, so HOME
  // and the account's home can point to different places.
  const fs::path account = scratch / "home" / "me";
  const fs::path elsewhere = scratch / "elsewhere";
  const fs::path real = scratch / "real" / "me";
  fs::create_directories(account);
  fs::create_directories(elsewhere);
  fs::create_directories(real / "data");
  fs::create_directory_symlink(real, scratch / "home-link");
  const std::string yours = "your home folder", holder = "a folder that holds your home folder";
  // The first path in user_homes plays the part of HOME, and the second the account's home.
  struct Case {
    std::string_view name;
    std::vector<fs::path> user_homes;
    fs::path home;
    std::string why;  // empty: removable
  };
  // The order of user_homes does not change the verdict: {account, elsewhere} guards elsewhere
  // just as {elsewhere, account} guards account. scratch/real is refused as a holder though only
  // home-link is listed, because the link is resolved. real/data below it is allowed.
  const Case cases[] = {
      {"the account's home with HOME elsewhere", {elsewhere, account}, account, yours},
      {"above the account's home with HOME elsewhere", {elsewhere, account}, scratch / "home", holder},
      {"HOME with the account's home elsewhere", {account, elsewhere}, elsewhere, yours},
      {"the real folder above a linked HOME", {scratch / "home-link"}, scratch / "real", holder},
      {"the real folder of a linked HOME", {scratch / "home-link"}, real, yours},
      {"below a linked HOME", {scratch / "home-link"}, real / "data", ""},
      {"beside both", {elsewhere, account}, scratch / "home" / "other", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_home_removable("MORVEL_HOME", c.home, c.user_homes);
    // An empty why marks a home that must be removable.
    if (c.why.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("refusing to delete '{}' as the morvel home: it is {}; check `MORVEL_HOME`",
                                               c.home.string(), c.why));
  }
}

// The user homes: HOME, and the account's entry in the password file (the
// test's own file here), whichever are known.
TEST(HomeGuard, UserHomesAreHomeAndTheAccountsEntry) {
  test::ScratchDir scratch;
  const fs::path passwd = scratch / "passwd";
  // The first line carries getuid()+1, so only the second line matches the running user. Its sixth
  // colon-separated field, "/account/me", is the expected account home.
  test::write_file(passwd, "someone:x:" + std::to_string(::getuid() + 1) + ":0::/elsewhere:/bin/sh\nme:x:" +
                               std::to_string(::getuid()) + ":0::/account/me:/bin/sh\n");
  // The environment key named by TEST_PASSWD_VAR carries the path of the password file the test
  // writes.
  const std::string var(TEST_PASSWD_VAR);
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> env;
    std::vector<fs::path> want;
  };
  // HOME comes first, then the account's entry. An empty HOME counts as unset. A password file
  // that does not exist just drops the account's entry, without an error.
  const Case cases[] = {
      {"both", {{"HOME", "/set/me"}, {var, passwd.string()}}, {"/set/me", "/account/me"}},
      {"HOME unset", {{var, passwd.string()}}, {"/account/me"}},
      {"HOME empty", {{"HOME", ""}, {var, passwd.string()}}, {"/account/me"}},
      {"no entry", {{"HOME", "/set/me"}, {var, (scratch / "missing").string()}}, {"/set/me"}},
      {"nothing known", {{var, (scratch / "missing").string()}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The process is built from the table's environment, so each case sees only its own HOME and
    // password file.
    EXPECT_EQ(user_homes(Process::for_test(c.env)), c.want);
  }
}

}  // namespace
}  // namespace morvel::cli::installer
