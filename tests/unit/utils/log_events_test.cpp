/*
 * Tests which log lines the utility functions emit, by reading a log::Capture that records lines
 * while it is alive. Each scope opens its own capture, so lines from directory handling,
 * canonicalization failures and temporary files are checked apart, in the order they were emitted.
 */
#include <gtest/gtest.h>

#include "log/capture.hpp"
#include "support/scratch.hpp"
#include "utils/temp.hpp"
#include "utils/utils.hpp"

namespace morvel {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(UtilsLogEvents, DirectoriesCanonicalPathsAndRenames) {
  test::ScratchDir dir;
  const std::string deep = (dir / "a" / "b").string();
  {
    // Each block has its own capture, so the two blocks' lines do not mix.
    log::Capture cap;
    ASSERT_TRUE(utils::ensure_dir_exists("home", dir / "a" / "b"));
    ASSERT_TRUE(utils::ensure_dir_exists("home", dir / "a" / "b"));  // exists: nothing logged
    // Only the first call creates the directory and logs; lines read "level: message key=value".
    EXPECT_EQ(cap.lines(), (Lines{"debug: creating directory name=home path=" + deep}));
  }
  {
    log::Capture cap;
    utils::delete_dir_contents(dir / "missing");
    EXPECT_FALSE(utils::rename("component", dir / "missing", dir / "x"));
    // A path that cannot be canonicalized comes back unchanged, with one warning; deleting from
    // and renaming the missing directory add no lines.
    EXPECT_EQ(utils::canonicalize_path(dir / "missing"), dir / "missing");
    EXPECT_EQ(cap.lines(), (Lines{"warn: could not canonicalize path " + (dir / "missing").string()}));
  }
}

TEST(UtilsLogEvents, TemporaryItems) {
  test::ScratchDir dir;
  utils::temp::Context ctx(dir / "tmp", "");
  log::Capture cap;
  fs::path file_path, moved_path;
  {
    // The root's creation is logged before the first file; f's deletion is logged when it leaves
    // the block, after both creations.
    auto f = ctx.new_file().value();
    file_path = f.path();
    auto moved = ctx.new_file().value();
    moved_path = moved.path();
    fs::rename(moved.path(), dir / "kept");
  }
  // The item moved away before its drop leaves no line.
  EXPECT_EQ(cap.lines(), (Lines{"debug: creating temp root path=" + (dir / "tmp").string(),
                                "debug: creating temp file path=" + file_path.string(),
                                "debug: creating temp file path=" + moved_path.string(),
                                "debug: deleted temp file path=" + file_path.string()}));
}

}  // namespace
}  // namespace morvel
