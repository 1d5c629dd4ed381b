/*
 * Checks whether a named entry in a folder leads somewhere once links are followed, whether a path
 * is itself a link, and how colon-separated path lists split and join. Missing entries and folders
 * answer false, and only a folder that is not one is an error.
 */
#include "platform/entry.hpp"

#include "platform/path_list.hpp"

#include <gtest/gtest.h>

#include "support/scratch.hpp"

namespace morvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(EntryResolves, FollowsLinksAndNeverFailsForAMissingEntry) {
  test::ScratchDir s;
  fs::create_directories(s / "tc" / "real");
  test::write_file(s / "tc" / "file", "x");
  fs::create_directory_symlink(s / "tc" / "real", s / "tc" / "linked");
  // The target `nowhere` is never created, so this link dangles.
  fs::create_directory_symlink(s / "nowhere", s / "tc" / "dangling");
  struct Case {
    const char* name;
    fs::path dir;
    const char* entry;
    bool want;
  };
  const Case cases[] = {
      {"directory", s / "tc", "real", true},
      {"file", s / "tc", "file", true},
      {"link to a directory", s / "tc", "linked", true},
      {"dangling link", s / "tc", "dangling", false},
      {"missing entry", s / "tc", "absent", false},
      {"missing folder", s / "absent", "real", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = entry_resolves(c.dir, c.entry);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
  // A regular file given as the folder fails with ENOTDIR instead of answering false.
  auto not_a_folder = entry_resolves(s / "tc" / "file", "x");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error().value(), ENOTDIR);
}

TEST(IsLink, LooksAtTheEntryItself) {
  test::ScratchDir s;
  fs::create_directories(s / "user");
  fs::create_directory_symlink(s / "user", s / "link");
  EXPECT_TRUE(is_link(s / "link"));
  EXPECT_FALSE(is_link(s / "user"));
  EXPECT_FALSE(is_link(s / "absent"));
}

TEST(PathList, SplitsAndJoinsWithTheSeparator) {
  EXPECT_TRUE(split_path_list("").empty());
  // An empty field between two separators is kept as an empty path, while an empty string yields
  // no paths.
  EXPECT_EQ(split_path_list("/a:/b::/c"), (std::vector<fs::path>{"/a", "/b", "", "/c"}));
  EXPECT_EQ(join_path_list({"/a", "/b c"}), "/a:/b c");
  EXPECT_EQ(join_path_list({}), "");
  // A path that contains the separator cannot be joined, so the result is nullopt.
  EXPECT_EQ(join_path_list({"/a", "/with:colon"}), std::nullopt);
}

}  // namespace
}  // namespace morvel::platform
