#include <gtest/gtest.h>

#include "cli/testament.hpp"

namespace morvel::cli::common {
namespace {

TEST(Testament, VersionAndTheFiveLines) {
  EXPECT_EQ(version(), "1.29.3 (edbc831ce 2026-11-02)");
  EXPECT_EQ(testament_lines(), (std::vector<std::string>{
                                   "Morvel version renders as: 1.29.3 (edbc831ce 2026-11-02)\n",
                                   "Current package version: 1.29.3\n",
                                   "Built from branch: stable\n",
                                   "Commit info: 1.29.2+8 (edbc831ce 2026-11-02)\n",
                                   "Working tree is clean\n",
                               }));
}

TEST(Testament, ModifiedFilesMarkTheRecordDirty) {
  BuildRecord r{"1.0.0", 0, "0123456789abcdef0123456789abcdef01234567", "2030-01-01", "main", {"a.cpp"}};
  EXPECT_EQ(r.render(), "1.0.0 (012345678 2030-01-01) dirty 1 modification");
  r.modified.push_back("b.cpp");
  r.distance = 3;
  EXPECT_EQ(r.render(), "1.0.0+3 (012345678 2030-01-01) dirty 2 modifications");
}

}  // namespace
}  // namespace morvel::cli::common
