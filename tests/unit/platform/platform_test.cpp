#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/process_info.hpp"
#include "platform/random.hpp"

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
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(random_below(0), 0u);
}

TEST(Random, EachThreadHasItsOwnSeed) {
  std::vector<std::uint64_t> firsts(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < firsts.size(); ++i) threads.emplace_back([&, i] { firsts[i] = random_u64(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::uint64_t>(firsts.begin(), firsts.end()).size(), firsts.size());
}

TEST(ProcessInfo, KnowsItsOwnArgumentsAndIds) {
  auto args = own_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("morvel_tests"), std::string::npos) << args[0];
  EXPECT_GT(process_id(), 0u);
  std::uint64_t other = 0;
  std::thread([&] { other = thread_id(); }).join();
  EXPECT_NE(other, thread_id());
}

}  // namespace
}  // namespace morvel::platform
