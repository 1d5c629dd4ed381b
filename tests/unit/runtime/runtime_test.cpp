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

TEST(Runtime, BlockingPoolGrowsSoBlockedTasksDoNotStarveOthers) {
  // Eight tasks that each wait until all eight run at once: only a pool that
  // grows beyond the worker count finishes.
  constexpr int N = 8;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0, done = 0;
  for (int i = 0; i < N; ++i) {
    spawn_blocking([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == N; });
      if (arrived == N) ++done;
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done == N; }));
}

}  // namespace
}  // namespace morvel::runtime
