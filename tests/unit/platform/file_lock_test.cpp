#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/file_lock.hpp"
#include "support/scratch.hpp"
#include "support/thread_state.hpp"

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

// The hold is the thread's: another thread of the process waits for it as
// another process would, and takes it once the holder lets go.
TEST(ProcessLock, AnotherThreadWaitsForTheHolder) {
  test::ScratchDir dir;
  const auto path = dir.path() / "lock";
  test::write_file(path, "");
  auto first = std::make_optional(ProcessLock::acquire(path).value());
  std::atomic<bool> got = false;
  std::atomic<pid_t> tid = 0;
  std::thread other([&] {
    tid = test::this_thread_id();
    auto second = ProcessLock::acquire(path);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->reentered());
    got = true;
  });
  EXPECT_TRUE(test::eventually([&] { return got || (tid && test::waits_to_lock(tid, path)); }));
  EXPECT_FALSE(got);
  first.reset();
  other.join();
  EXPECT_TRUE(got);
}

// Whoever holds a lock file may delete it: a waiter then ends up holding
// the file at the path now, which everyone else sees, not the deleted one.
TEST(LockedFile, AWaiterLocksTheFileThatIsAtThePathNow) {
  test::ScratchDir dir;
  const auto path = dir.path() / "x.use";
  auto first = LockedFile::create_and_lock(path, LockMode::Exclusive, LockWait::Yes);
  ASSERT_TRUE(first.has_value());
  std::optional<LockedFile> waiter_hold;
  std::atomic<pid_t> tid = 0;
  std::thread waiter([&] {
    tid = test::this_thread_id();
    auto held = LockedFile::create_and_lock(path, LockMode::Shared, LockWait::Yes);
    ASSERT_TRUE(held.has_value());
    waiter_hold.emplace(std::move(*held));
  });
  ASSERT_TRUE(test::eventually([&] { return tid && test::waits_to_lock(tid, path); }));
  std::filesystem::remove(path);
  first = std::unexpected(std::error_code());
  waiter.join();
  ASSERT_TRUE(waiter_hold.has_value());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(free_for_another(path));
  waiter_hold.reset();
  EXPECT_TRUE(free_for_another(path));
}

}  // namespace
}  // namespace morvel::platform
