#include <gtest/gtest.h>

#include <optional>

#include "platform/file_lock.hpp"
#include "support/scratch.hpp"

namespace morvel::platform {
namespace {

// Whether another open file of `path` would get the exclusive lock now.
bool free_for_another(const std::filesystem::path& path) {
  auto other = LockedFile::create_and_lock(path, LockMode::Exclusive, LockWait::No);
  if (other) return true;
  EXPECT_EQ(other.error(), std::errc::resource_unavailable_try_again);
  return false;
}

// A second hold in the same process shares the first instead of waiting for
// it, and the lock goes with the last holder, whichever goes first.
TEST(ProcessLock, HoldsInOneProcessShareTheLock) {
  test::ScratchDir dir;
  const auto path = dir.path() / "lock";
  test::write_file(path, "");
  for (bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first ? "first released first" : "second released first");
    std::optional<ProcessLock> first, second;
    auto a = ProcessLock::acquire(path);
    ASSERT_TRUE(a.has_value());
    first.emplace(std::move(*a));
    EXPECT_FALSE(first->reentered());
    auto b = ProcessLock::acquire(path);
    ASSERT_TRUE(b.has_value());
    second.emplace(std::move(*b));
    EXPECT_TRUE(second->reentered());
    ProcessLock::wait_released(path);  // returns: this process is the holder
    EXPECT_FALSE(free_for_another(path));

    (first_goes_first ? first : second).reset();
    EXPECT_FALSE(free_for_another(path));
    (first_goes_first ? second : first).reset();
    EXPECT_TRUE(free_for_another(path));
  }
}

TEST(ProcessLock, AMissingFileIsNotCreatedNorWaitedFor) {
  test::ScratchDir dir;
  auto missing = ProcessLock::acquire(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  ProcessLock::wait_released(dir.path() / "missing");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace morvel::platform
