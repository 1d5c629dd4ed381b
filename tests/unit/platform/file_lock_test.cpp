#include <gtest/gtest.h>

#include <atomic>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <optional>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/parent_process.hpp"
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
TEST(ReentrantFileLock, HoldsInOneThreadShareTheLock) {
  test::ScratchDir dir;
  const auto path = dir.path() / "lock";
  test::write_file(path, "");
  for (bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first ? "first released first" : "second released first");
    std::optional<ReentrantFileLock> first, second;
    auto a = ReentrantFileLock::acquire(path);
    ASSERT_TRUE(a.has_value());
    first.emplace(std::move(*a));
    EXPECT_FALSE(first->reentered());
    auto b = ReentrantFileLock::acquire(path);
    ASSERT_TRUE(b.has_value());
    second.emplace(std::move(*b));
    EXPECT_TRUE(second->reentered());
    ReentrantFileLock::wait_released(path);  // returns: this process is the holder
    EXPECT_FALSE(free_for_another(path));

    (first_goes_first ? first : second).reset();
    EXPECT_FALSE(free_for_another(path));
    (first_goes_first ? second : first).reset();
    EXPECT_TRUE(free_for_another(path));
  }
}

TEST(ReentrantFileLock, AMissingFileIsNotCreatedNorWaitedFor) {
  test::ScratchDir dir;
  auto missing = ReentrantFileLock::acquire(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  ReentrantFileLock::wait_released(dir.path() / "missing");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// The hold is the thread's: another thread of the process waits for it as
// another process would, and takes it once the holder lets go.
TEST(ReentrantFileLock, AnotherThreadWaitsForTheHolder) {
  test::ScratchDir dir;
  const auto path = dir.path() / "lock";
  test::write_file(path, "");
  auto first = std::make_optional(ReentrantFileLock::acquire(path).value());
  std::atomic<bool> got = false;
  std::atomic<pid_t> tid = 0;
  std::thread other([&] {
    tid = test::this_thread_id();
    auto second = ReentrantFileLock::acquire(path);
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

// Judges a file by its content, read from its start: "x" is ours.
bool holds_x(const fs::Fd& file) {
  std::string content;
  return fs::read_to_end(file, content) && content == "x";
}

// What a later run may remove: a regular file of ours that nobody holds and
// that the judge accepts; never a link (nor what it points to), a folder, a
// FIFO, a held file or one the judge refuses.
TEST(HeldFile, OnlyAFileNobodyHoldsIsRemoved) {
  test::ScratchDir dir;
  const auto root = dir.path();
  test::write_file(root / "free", "x");
  test::write_file(root / "foreign", "y");
  test::write_file(root / "held", "x");
  test::write_file(root / "target", "kept");
  std::filesystem::create_symlink(root / "target", root / "link");
  std::filesystem::create_directories(root / "folder");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  auto parent = fs::open_directory(root, fs::Links::NoFollow);
  ASSERT_TRUE(parent);
  std::optional<fs::Fd> held;
  {
    auto h = open_held(root / "held");
    ASSERT_TRUE(h) << h.error().message();
    held.emplace(std::move(*h));
  }
  struct Case {
    std::string name;
    bool removed;
  };
  for (const Case& c : {Case{"free", true}, Case{"foreign", false}, Case{"held", false}, Case{"link", false},
                        Case{"folder", false}, Case{"fifo", false}, Case{"missing", false}}) {
    SCOPED_TRACE(c.name);
    auto r = remove_unless_held(*parent, c.name, holds_x);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.removed);
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(root / c.name));
    EXPECT_EQ(there, !c.removed && c.name != "missing");
  }
  EXPECT_EQ(test::read_file(root / "target"), "kept");
  held.reset();
  auto released = remove_unless_held(*parent, "held", holds_x);
  ASSERT_TRUE(released);
  EXPECT_TRUE(*released);
  EXPECT_FALSE(std::filesystem::exists(root / "held"));
}

// A child started with the held descriptor holds the file as long as it
// runs, after its parent let go of its own.
TEST(HeldFile, AChildInheritsTheHold) {
  test::ScratchDir dir;
  const auto root = dir.path();
  test::write_file(root / "copy", "x");
  auto parent = fs::open_directory(root, fs::Links::NoFollow);
  ASSERT_TRUE(parent);
  int pid = -1;
  {
    auto held = open_held(root / "copy");
    ASSERT_TRUE(held) << held.error().message();
    ChildSpec child;
    child.program = "/bin/sleep";
    child.arg0 = "sleep";
    child.args = {"60"};
    auto started = spawn_with_parent_descriptor(child, "MORVEL_TEST_PARENT_FD", {held->get()});
    ASSERT_TRUE(started) << started.error().message();
    pid = *started;
  }
  auto while_running = remove_unless_held(*parent, "copy", holds_x);
  ASSERT_TRUE(while_running);
  EXPECT_FALSE(*while_running);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  auto after = remove_unless_held(*parent, "copy", holds_x);
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after);
}

}  // namespace
}  // namespace morvel::platform
