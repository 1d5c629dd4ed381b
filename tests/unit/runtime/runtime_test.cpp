#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/thread_limit.hpp"
#include "support/thread_state.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace morvel::runtime {
namespace {

TEST(Runtime, RunsTasksOnWorkerThreads) {
  configure(2);
  std::promise<std::thread::id> ran;
  ASSERT_TRUE(spawn([&] { ran.set_value(std::this_thread::get_id()); }));
  auto fut = ran.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(fut.get(), std::this_thread::get_id());
  EXPECT_TRUE(started());
}

// `n` tasks that each wait until all `n` run at once; whether they all did.
bool all_ran_together(int n) {
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0, done = 0, ended = 0;
  for (int i = 0; i < n; ++i) {
    auto spawned = spawn_blocking([&, n] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == n; });
      if (arrived == n) ++done;
      ++ended;
      cv.notify_all();
    });
    EXPECT_TRUE(spawned) << spawned.error().to_alternate_string();
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return ended == n; });
  return done == n;
}

TEST(Runtime, BlockingPoolGrowsSoBlockedTasksDoNotStarveOthers) {
  // Only a pool that grows beyond the worker count finishes: first from
  // nothing, then with the first round's threads idle, when tasks arrive
  // faster than idle threads wake.
  EXPECT_TRUE(all_ran_together(8));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(morvel::test::eventually(
        [] { return test::idle_blocking_threads() == test::blocking_threads(); }));
    EXPECT_TRUE(all_ran_together(64)) << "round " << round;
  }
}

using morvel::test::ThreadLimit;

// Tasks that each record their thread and wait until `open` is set.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int arrived = 0, ended = 0;
  std::set<std::thread::id> threads;

  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(m);
      ++arrived;
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      ++ended;
      cv.notify_all();
    };
  }
  void release_and_wait(int n) {
    std::unique_lock lock(m);
    open = true;
    cv.notify_all();
    cv.wait(lock, [&] { return ended == n; });
  }
};

TEST(Runtime, BlockingPoolWithoutAThreadRefusesTheTaskAndWithOneGoesOn) {
  test::retire_idle_blocking_threads();
  ASSERT_EQ(test::blocking_threads(), 0u);
  {
    ThreadLimit none(0);
    auto held = std::make_shared<int>(0);
    bool ran = false;
    auto r = spawn_blocking([held, &ran] { ran = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_alternate_string(),
              "could not start a thread for blocking work: Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(held.use_count(), 1) << "the refused task is not kept";
    EXPECT_FALSE(ran);
  }
  {
    // One thread to be had: every task still runs, one after another on it.
    ThreadLimit one(1);
    Gate gate;
    gate.open = true;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(spawn_blocking(gate.task()));
    gate.release_and_wait(4);
    EXPECT_EQ(gate.threads.size(), 1u);
  }
}

TEST(Runtime, BlockingPoolStaysWithinItsBound) {
  test::retire_idle_blocking_threads();
  Gate gate;
  const int n = static_cast<int>(MAX_BLOCKING_THREADS) + 20;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(spawn_blocking(gate.task()));
  // Every task blocks until released, so each would have had a thread of its
  // own without the bound; the tasks past it wait and run later.
  EXPECT_LE(test::blocking_threads(), MAX_BLOCKING_THREADS);
  gate.release_and_wait(n);
  EXPECT_LE(gate.threads.size(), MAX_BLOCKING_THREADS);
}

}  // namespace
}  // namespace morvel::runtime
