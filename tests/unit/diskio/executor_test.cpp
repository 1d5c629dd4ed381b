#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "diskio/budget.hpp"
#include "diskio/immediate.hpp"
#include "diskio/threaded.hpp"
#include "platform/thread.hpp"
#include "support/allocation_failure.hpp"
#include "support/scratch.hpp"
#include "support/thread_state.hpp"
#include "support/thread_limit.hpp"

namespace morvel::diskio {
namespace {

constexpr std::size_t MIB = 1048576;

IoBuffer filled(Executor& ex, std::string_view text, std::size_t capacity = 0) {
  IoBuffer b = ex.take_buffer(capacity ? capacity : text.size());
  std::copy(text.begin(), text.end(), b.space().begin());
  b.set_size(text.size());
  return b;
}

std::vector<IoCompletion> collect_all(Executor& ex, std::vector<IoCompletion> first) {
  for (auto& c : ex.join()) first.push_back(std::move(c));
  return first;
}

TEST(ImmediateExecutor, DoesEachItemAtOnce) {
  test::ScratchDir d;
  ImmediateExecutor ex;
  EXPECT_TRUE(ex.completed().empty());
  auto done = ex.execute(IoItem::directory(d / "dir", 0755));
  ASSERT_EQ(done.size(), 1u);
  auto& item = std::get<IoItem>(done[0]);
  EXPECT_TRUE(item.result);
  EXPECT_TRUE(item.finish.has_value());
  // An existing directory is an error like any other.
  done = ex.execute(IoItem::directory(d / "dir", 0755));
  EXPECT_EQ(std::get<IoItem>(done[0]).result.error().code, EEXIST);
  done = ex.dispatch(IoItem::file(d / "dir/empty", 0644, ex.take_buffer(0)));
  EXPECT_TRUE(std::get<IoItem>(done[0]).result);
  EXPECT_FALSE(std::get<IoItem>(done[0]).finish) << "no start, no finish";
  EXPECT_EQ(test::read_file(d / "dir/empty"), "");
}

TEST(ImmediateExecutor, ChunkedFileReportsChunksThenTheItem) {
  test::ScratchDir d;
  ImmediateExecutor ex;
  auto made = write_file_chunked(d / "big", 0644, ex.chunked_file_state());
  ASSERT_TRUE(made);
  auto [item, sender] = std::move(*made);
  EXPECT_TRUE(ex.execute(std::move(item)).empty());
  EXPECT_TRUE(sender.send(filled(ex, "hello ")));
  auto done = ex.completed();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(std::get<ChunkWritten>(done[0]).length, 6u);
  EXPECT_TRUE(sender.send(filled(ex, "world")));
  EXPECT_TRUE(sender.send(ex.take_buffer(0)));
  done = ex.join();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_TRUE(std::get<IoItem>(done[1]).result);
  EXPECT_EQ(test::read_file(d / "big"), "hello world");
  EXPECT_FALSE(sender.send(filled(ex, "late"))) << "after the item was collected";
  (void)ex.chunked_file_state();  // the slot is free again
}

// Mended: a chunk stream that ends without its end marker completes the
// item with an error, on both executors, and join returns.
TEST(Executors, ChunkStreamWithoutEndMarkerFailsTheItem) {
  for (int threaded = 0; threaded < 2; ++threaded) {
    SCOPED_TRACE(threaded ? "threaded" : "immediate");
    test::ScratchDir d;
    std::unique_ptr<Executor> ex;
    if (threaded) ex = std::make_unique<ThreadedExecutor>(2, 64 * MIB);
    else ex = std::make_unique<ImmediateExecutor>();
    std::vector<IoCompletion> done;
    {
      auto made = write_file_chunked(d / "cut", 0644, ex->chunked_file_state());
      ASSERT_TRUE(made);
      auto [item, sender] = std::move(*made);
      done = ex->execute(std::move(item));
      EXPECT_TRUE(sender.send(filled(*ex, "partial", 16 * MIB)));
    }  // the sender goes without the marker
    done = collect_all(*ex, std::move(done));
    std::size_t items = 0;
    for (auto& c : done) {
      if (auto* item = std::get_if<IoItem>(&c)) {
        ++items;
        ASSERT_FALSE(item->result);
        EXPECT_EQ(item->result.error().message(), "the chunk stream ended before the end of the file");
      }
    }
    EXPECT_EQ(items, 1u);
  }
}

TEST(ThreadedExecutor, WritesOnNamedWorkersAndReturnsEveryItemOnce) {
  test::ScratchDir d;
  ThreadedExecutor ex(3, 64 * MIB);
  std::vector<IoCompletion> done;
  for (int i = 0; i < 60; ++i) {
    for (auto& c : ex.execute(IoItem::file(d / std::to_string(i), 0600, filled(ex, std::to_string(i)))))
      done.push_back(std::move(c));
  }
  done = collect_all(ex, std::move(done));
  EXPECT_EQ(done.size(), 60u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(test::read_file(d / std::to_string(i)), std::to_string(i));
  EXPECT_TRUE(ex.completed().empty()) << "nothing after a join";
  for (const auto& b : ex.buckets()) EXPECT_EQ(b.in_use, 0u);
}

// Mended: accounting follows the size class a buffer was lent from, so a
// chunk in a small buffer gives back that class, not 16 MiB.
TEST(ThreadedExecutor, AccountsEachBufferToItsOwnClass) {
  test::ScratchDir d;
  ThreadedExecutor ex(2, 64 * MIB);
  auto made = write_file_chunked(d / "f", 0644, ex.chunked_file_state());
  ASSERT_TRUE(made);
  auto [item, sender] = std::move(*made);
  auto done = ex.execute(std::move(item));
  EXPECT_TRUE(sender.send(filled(ex, "one", 1 * MIB)));
  EXPECT_TRUE(sender.send(filled(ex, "two", 4096)));
  EXPECT_TRUE(sender.send(ex.take_buffer(8192)));
  EXPECT_EQ(ex.buckets()[2].in_use, 1 * MIB);
  done = collect_all(ex, std::move(done));
  EXPECT_EQ(done.size(), 4u);
  for (const auto& b : ex.buckets()) {
    EXPECT_EQ(b.in_use, 0u);
    EXPECT_EQ(b.high_water, b.size);
  }
  EXPECT_EQ(test::read_file(d / "f"), "onetwo");
}

TEST(ThreadedExecutor, BudgetOfThirtyTwoMebibytes) {
  ThreadedExecutor ex(2, 32 * MIB);
  EXPECT_TRUE(ex.buffer_available(16 * MIB));
  IoBuffer first = ex.take_buffer(16 * MIB);
  EXPECT_FALSE(ex.buffer_available(16 * MIB));
  EXPECT_TRUE(ex.buffer_available(100)) << "the primed 4 KiB buffer is free";
}

// Mended: waiting for memory blocks on the next completion instead of
// polling, and returns at once when nothing is outstanding.
TEST(ThreadedExecutor, WaitCompletedBlocksForWorkAndNotForNothing) {
  test::ScratchDir d;
  ThreadedExecutor ex(2, 64 * MIB);
  EXPECT_TRUE(ex.wait_completed().empty());
  auto made = write_file_chunked(d / "slow", 0644, ex.chunked_file_state());
  ASSERT_TRUE(made);
  auto [item, sender] = std::move(*made);
  EXPECT_TRUE(ex.execute(std::move(item)).empty());
  // The file ends only once this thread sleeps waiting for it (or has
  // returned without waiting).
  const pid_t client = test::this_thread_id();
  std::atomic<bool> returned = false;
  std::thread late([&] {
    EXPECT_TRUE(test::eventually([&] {
      auto a = test::asleep_in(client);
      return returned || (a && a->call == SYS_futex);
    }));
    sender.send(IoBuffer::plain(0));
  });
  auto done = ex.wait_completed();
  returned = true;
  late.join();
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::holds_alternative<ChunkWritten>(done[0]));
  (void)ex.join();
}

// Idle workers sleep and are only woken when no busy worker will get to a
// job; a worker writing a chunked file is busy until the client ends it, so
// it must not count as one that will.
TEST(ThreadedExecutor, FileWaitsNotForAnOpenChunkedFile) {
  test::ScratchDir d;
  ThreadedExecutor ex(2, 64 * MIB);
  auto made = write_file_chunked(d / "open", 0644, ex.chunked_file_state());
  ASSERT_TRUE(made);
  auto [item, sender] = std::move(*made);
  // Two workers, one on each chunked file; the second file then ends, so its
  // worker goes idle while the first stays busy.
  auto other = write_file_chunked(d / "ended", 0644, ex.chunked_file_state());
  ASSERT_TRUE(other);
  auto [other_item, other_sender] = std::move(*other);
  EXPECT_TRUE(ex.execute(std::move(item)).empty());
  std::vector<IoCompletion> done = ex.execute(std::move(other_item));
  ASSERT_EQ(ex.thread_count(), 2u);
  EXPECT_TRUE(other_sender.send(IoBuffer::plain(0)));
  auto ended = [&] {
    for (auto& c : done)
      if (auto* i = std::get_if<IoItem>(&c); i && i->full_path == d / "ended") return true;
    return false;
  };
  while (!ended()) for (auto& c : ex.wait_completed()) done.push_back(std::move(c));
  // Both workers asleep: the idle one past watching the queue, the busy one
  // waiting for the open file's next chunk.
  ASSERT_TRUE(test::eventually([&] {
    auto workers = test::threads_named("CloseHandle");
    return workers.size() == 2 && std::ranges::all_of(workers, [](pid_t t) {
      auto a = test::asleep_in(t);
      return a && a->call == SYS_futex;
    });
  }));
  for (auto& c : ex.execute(IoItem::file(d / "small", 0644, filled(ex, "small")))) done.push_back(std::move(c));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto small_done = [&] {
    for (auto& c : done)
      if (auto* i = std::get_if<IoItem>(&c); i && i->full_path == d / "small") return true;
    return false;
  };
  while (!small_done() && std::chrono::steady_clock::now() < deadline) {
    for (auto& c : ex.completed()) done.push_back(std::move(c));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(small_done()) << "the file waited for the chunked file's end";
  EXPECT_TRUE(sender.send(IoBuffer::plain(0)));
  done = collect_all(ex, std::move(done));
  EXPECT_EQ(test::read_file(d / "small"), "small");
}

using morvel::test::ThreadLimit;

// Workers start with the work and never past the bound, however many are
// asked for.
TEST(ThreadedExecutor, StartsWorkersWithTheWorkWithinItsBound) {
  test::ScratchDir d;
  ThreadedExecutor ex(100000, 64 * MIB);
  EXPECT_EQ(ex.thread_count(), 1u) << "one worker for a start, however many are asked for";
  std::vector<IoCompletion> done;
  for (int i = 0; i < 300; ++i)
    for (auto& c : ex.execute(IoItem::file(d / std::to_string(i), 0600, filled(ex, std::to_string(i)))))
      done.push_back(std::move(c));
  done = collect_all(ex, std::move(done));
  EXPECT_GE(ex.thread_count(), 1u);
  EXPECT_LE(ex.thread_count(), ThreadedExecutor::MAX_THREADS);
  ASSERT_EQ(done.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(test::read_file(d / std::to_string(i)), std::to_string(i));
}

// With a single thread to be had the work goes on, on that thread.
TEST(ThreadedExecutor, GoesOnWithTheOneThreadThereIs) {
  test::ScratchDir d;
  ThreadLimit one(1);
  ThreadedExecutor ex(8, 64 * MIB);
  std::vector<IoCompletion> done;
  for (int i = 0; i < 100; ++i)
    for (auto& c : ex.execute(IoItem::file(d / std::to_string(i), 0600, filled(ex, std::to_string(i)))))
      done.push_back(std::move(c));
  done = collect_all(ex, std::move(done));
  EXPECT_EQ(ex.thread_count(), 1u);
  ASSERT_EQ(done.size(), 100u);
  for (auto& c : done) EXPECT_TRUE(std::get<IoItem>(c).result);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(test::read_file(d / std::to_string(i)), std::to_string(i));
}

// With none, the writer is not used: the caller writes on its own thread.
TEST(ThreadedExecutor, WithoutAThreadTheCallerWrites) {
  ThreadLimit none(0);
  EXPECT_EQ(ThreadedExecutor(4, 64 * MIB).thread_count(), 0u);
  auto ex = choose_executor(64 * MIB, {4, true});
  EXPECT_EQ(dynamic_cast<ThreadedExecutor*>(ex.get()), nullptr);
}

// A worker that cannot allocate still reports every item, with the error
// or the file written, and the executor still joins: nothing is thrown
// out of its thread.
TEST(ThreadedExecutor, WorkersWithoutMemoryStillReportEveryItem) {
  test::ScratchDir d;
  ThreadedExecutor ex(4, 64 * MIB);
  std::vector<IoCompletion> done;
  auto add = [&](std::vector<IoCompletion> more) {
    for (auto& c : more) done.push_back(std::move(c));
  };
  {
    test::FailAllocations none_on_workers({"CloseHandle"});
    add(ex.execute(IoItem::directory(d / "dir", 0755)));
    for (int i = 0; i < 200; ++i) add(ex.execute(IoItem::file(d / std::to_string(i), 0600, filled(ex, std::to_string(i)))));
    auto made = write_file_chunked(d / "big", 0644, ex.chunked_file_state());
    ASSERT_TRUE(made);
    auto [chunked, sender] = std::move(*made);
    add(ex.execute(std::move(chunked)));
    // Refused once the worker has failed the file.
    for (int i = 0; i < 2; ++i) (void)sender.send(filled(ex, "chunk", ThreadedExecutor::BUCKET_SIZES[4]));
    (void)sender.send(ex.take_buffer(ThreadedExecutor::BUCKET_SIZES[4]));
    add(ex.join());
  }
  std::size_t items = 0;
  for (const auto& c : done) {
    const auto* item = std::get_if<IoItem>(&c);
    if (!item) continue;
    ++items;
    if (!item->result) {
      EXPECT_EQ(item->result.error().code, ENOMEM) << item->full_path;
    } else if (!item->is_directory() && item->full_path.filename() != "big") {
      EXPECT_EQ(test::read_file(item->full_path), item->full_path.filename().string());
    }
  }
  EXPECT_EQ(items, 202u);
  EXPECT_EQ(ex.buckets()[0].in_use, 0u) << "every file's buffer accounted back";
}

TEST(ThreadedExecutor, WorkersAreNamed) {
  std::string seen;
  auto t = platform::NamedThread::start("CloseHandle", ThreadedExecutor::STACK_SIZE, [&] { seen = platform::current_thread_name(); }).value();
  t.join();
  EXPECT_EQ(seen, "CloseHandle");
}

}  // namespace
}  // namespace morvel::diskio
