#include <gtest/gtest.h>

#include "support/run_exe.hpp"

namespace morvel::test {
namespace {

TEST(Startup, ExecutableRunsAndFailsCleanlyWithoutARole) {
  auto r = run_morvel("Morvel", {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
}  // namespace morvel::test
