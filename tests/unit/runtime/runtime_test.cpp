#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace morvel::runtime {
namespace {

TEST(Runtime, RunsTasksOnWorkerThreads) {
  configure(2);
  std::promise<std::thread::id> ran;
  spawn([&] { ran.set_value(std::this_thread::get_id()); });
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
    spawn_blocking([&, n] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == n; });
      if (arrived == n) ++done;
      ++ended;
      cv.notify_all();
    });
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(all_ran_together(64)) << "round " << round;
  }
}

}  // namespace
}  // namespace morvel::runtime
