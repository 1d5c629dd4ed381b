/*
 * Tests the version string and the five-line testament. The build's own values depend on its
 * configuration, so they are checked only by shape and by their link to version() and
 * build_record(). Exact text is checked with hand-made BuildRecords passed to testament_lines and
 * render.
 */
#include <gtest/gtest.h>

#include <regex>

#include "cli/testament.hpp"

namespace morvel::cli::common {
namespace {

// The build's own values come from its configuration, so only their shape is
// checked; the texts are checked with records of our own.
TEST(Testament, TheBuildsVersionHasTheVersionShape) {
  // Matches a version, a space, then nine lowercase hex digits and a date in parentheses, with an
  // optional " dirty N modification(s)" suffix.
  const std::regex shape(R"(\d+\.\d+\.\d+\S* \([0-9a-f]{9} \d{4}-\d{2}-\d{2}\)( dirty \d+ modifications?)?)");
  EXPECT_TRUE(std::regex_match(version(), shape)) << version();
  auto lines = testament_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Morvel version renders as: " + version() + "\n");
  EXPECT_EQ(lines[3], "Commit info: " + build_record().render() + "\n");
}

TEST(Testament, FiveLinesOfACleanAndADirtyBuild) {
  // The commit hash is cut to its first nine characters. Distance 8 appears as "+8" after the
  // record's version.
  BuildRecord r{"1.29.2", 8, "edbc831ce2f1a7d94b06c3e5a8f27d10b9c4e6a3", "2026-11-02", "stable", {}};
  // The first two lines use the package version passed in, not the record's. The commit info line
  // uses the record's own version and distance.
  EXPECT_EQ(testament_lines(r, "1.29.3"), (std::vector<std::string>{
                                              "Morvel version renders as: 1.29.3 (edbc831ce 2026-11-02)\n",
                                              "Current package version: 1.29.3\n",
                                              "Built from branch: stable\n",
                                              "Commit info: 1.29.2+8 (edbc831ce 2026-11-02)\n",
                                              "Working tree is clean\n",
                                          }));
  // With no branch the line says "unknown", and two modified files make both version lines dirty
  // and change the last line.
  r.branch.reset();
  r.modified = {"a.cpp", "b.cpp"};
  EXPECT_EQ(testament_lines(r, "2.0.0"),
            (std::vector<std::string>{
                "Morvel version renders as: 2.0.0 (edbc831ce 2026-11-02) dirty 2 modifications\n",
                "Current package version: 2.0.0\n",
                "Built from branch: unknown\n",
                "Commit info: 1.29.2+8 (edbc831ce 2026-11-02) dirty 2 modifications\n",
                "Working tree has 2 modifications\n",
            }));
}

// Distance 0 leaves out "+0", and one modified file uses the singular "modification". Adding a
// file and distance 3 gives "+3" and the plural.
TEST(Testament, ModifiedFilesMarkTheRecordDirty) {
  BuildRecord r{"1.0.0", 0, "0123456789abcdef0123456789abcdef01234567", "2030-01-01", "main", {"a.cpp"}};
  EXPECT_EQ(r.render(), "1.0.0 (012345678 2030-01-01) dirty 1 modification");
  r.modified.push_back("b.cpp");
  r.distance = 3;
  EXPECT_EQ(r.render(), "1.0.0+3 (012345678 2030-01-01) dirty 2 modifications");
}

}  // namespace
}  // namespace morvel::cli::common
