/*
 * Checks the platform helpers against the running process. Random numbers must stay in range,
 * cover it and differ per thread. Free space must be a real figure, the largest uint64 when a file
 * system reports no blocks, or the error of a missing path. The process must report its own
 * arguments, id and distinct thread ids.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

#include "platform/fs.hpp"
#include "platform/process_info.hpp"
#include "platform/random.hpp"
#include "support/scratch.hpp"

namespace morvel::platform {
namespace {

TEST(Random, StaysInRangeAndCoversIt) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = random_below(7);
    ASSERT_LT(v, 7u);
    seen.insert(v);
    double u = random_unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  // With 2000 draws over seven values, every value should appear; random_below(0) gives 0 rather
  // than failing.
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(random_below(0), 0u);
}

TEST(Random, EachThreadHasItsOwnSeed) {
  std::vector<std::uint64_t> firsts(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < firsts.size(); ++i) threads.emplace_back([&, i] { firsts[i] = random_u64(); });
  for (auto& t : threads) t.join();
  // The first draw of each of the four threads must differ from all the others.
  EXPECT_EQ(std::set<std::uint64_t>(firsts.begin(), firsts.end()).size(), firsts.size());
}

// A disk's figure; no limit from a file system that gives none (/proc has
// no blocks); the error of a path that is not there.
TEST(FreeSpace, TheFileSystemsFigureOrNoLimit) {
  constexpr auto NO_LIMIT = std::numeric_limits<std::uint64_t>::max();
  test::ScratchDir dir;
  auto disk = fs::free_space(dir.path());
  ASSERT_TRUE(disk.has_value());
  EXPECT_GT(*disk, 0u);
  EXPECT_LT(*disk, NO_LIMIT);
  EXPECT_EQ(fs::free_space("/proc"), NO_LIMIT);
  auto missing = fs::free_space(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(ProcessInfo, KnowsItsOwnArgumentsAndIds) {
  auto args = own_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("morvel_tests"), std::string::npos) << args[0];
  EXPECT_GT(process_id(), 0u);
  std::uint64_t other = 0;
  // thread_id read on another thread must differ from this thread's.
  std::thread([&] { other = thread_id(); }).join();
  EXPECT_NE(other, thread_id());
}

}  // namespace
}  // namespace morvel::platform
