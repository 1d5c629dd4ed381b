#include "diskio/budget.hpp"

#include <gtest/gtest.h>

#include "diskio/immediate.hpp"
#include "diskio/threaded.hpp"
#include "log/capture.hpp"
#include "platform/memory.hpp"
#include "support/scratch.hpp"

namespace morvel::diskio {
namespace {

constexpr std::uint64_t MIB = 1048576;

TEST(UnpackRamBudget, FromTheLimitAndTheOverride) {
  struct Case {
    std::string_view name;
    MemoryLimitOutcome limit;
    std::optional<std::uint64_t> override_bytes;
    std::uint64_t want;
    std::string log;
  };
  const Case cases[] = {
      {"exactly 232 MiB", {232 * MIB, {}}, {}, 32 * MIB, "unpacking components in memory"},
      {"one byte more", {232 * MIB + 1, {}}, {}, 32 * MIB + 1, ""},
      {"8 GiB", {8192 * MIB, {}}, {}, 7992 * MIB, ""},
      {"unknown", {std::nullopt, "io error read /proc/self/cgroup (Permission denied (os error 13))"}, {}, 32 * MIB,
       "can't determine memory limit: io error read /proc/self/cgroup (Permission denied (os error 13))"},
      {"override at the minimum", {1024 * MIB, {}}, 32 * MIB, 32 * MIB, ""},
      {"override below the minimum", {1024 * MIB, {}}, 32 * MIB - 1, 32 * MIB,
       "Ignoring MORVEL_UNPACK_RAM (33554431) less than minimum of 33554432."},
      {"override at the default", {1024 * MIB, {}}, 824 * MIB, 824 * MIB, ""},
      {"override above the default", {1024 * MIB, {}}, 825 * MIB, 824 * MIB,
       "Ignoring MORVEL_UNPACK_RAM (865075200) greater than detected available RAM of 864026624."},
      {"override checked against the minimum when unknown", {std::nullopt, "x"}, 64 * MIB, 32 * MIB, "greater than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture logs("trace");
    EXPECT_EQ(unpack_ram_budget_for(c.limit, c.override_bytes), c.want);
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.contains(c.log)) << logs.text();
    } else {
      EXPECT_FALSE(logs.contains("Ignoring")) << logs.text();
    }
  }
}

TEST(UnpackRamBudget, ByteSizeText) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {5, "  5 B"}, {1023, "1023 B"}, {1024, "  1.0 KiB"}, {32 * MIB, " 32.0 MiB"},
      {400 * MIB, "400.0 MiB"}, {512 * MIB, "512.0 MiB"}, {3 * 1024 * MIB, "  3.0 GiB"}};
  for (auto [n, want] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(byte_size_text(n), want);
  }
}

TEST(ChooseExecutor, ThreadsAndBudget) {
  struct Case {
    std::string_view name;
    IoThreads threads;
    std::uint64_t budget;
    bool threaded;
    bool warned;
  };
  const Case cases[] = {
      {"explicit 1", {1, true}, 4096 * MIB, false, false},
      {"explicit 2 with the minimum budget", {2, true}, 32 * MIB, true, false},
      {"default 1", {1, false}, 4096 * MIB, false, false},
      {"default 4 at 512 MiB", {4, false}, 512 * MIB, true, false},
      {"default 4 one byte below", {4, false}, 512 * MIB - 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture logs("warn");
    auto ex = choose_executor(c.budget, c.threads);
    EXPECT_EQ(dynamic_cast<ThreadedExecutor*>(ex.get()) != nullptr, c.threaded);
    EXPECT_EQ(logs.contains("using single-threaded unpacking due to low memory (ram budget: 512.0 MiB < 512.0 MiB "
                            "threshold), set MORVEL_IO_THREADS to override"),
              c.warned)
        << logs.text();
  }
}

TEST(ProcessMemoryLimit, ReadsTheSmallestLimitOfTheGroupAndItsAncestors) {
  test::ScratchDir d;
  test::write_file(d / "cg/a/memory.max", "max\n");
  test::write_file(d / "cg/a/b/memory.max", "1073741824\n");
  test::write_file(d / "cg/memory.max", "2147483648\n");
  test::write_file(d / "cg/memory/x/memory.limit_in_bytes", "9223372036854771712\n");
  test::write_file(d / "cg/memory/y/memory.limit_in_bytes", "536870912\n");
  struct Case {
    std::string_view name, text;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"v2 nested", "0::/a/b\n", 1073741824},
      {"v2 ancestor only", "0::/a\n", 2147483648},
      {"v2 missing group", "0::/nowhere\n", 2147483648},
      {"v1 unlimited", "4:memory:/x\n", std::nullopt},
      {"v1 limited", "5:cpu,memory:/y\n", 536870912},
      {"climbing names are ignored", "0::/../../etc\n", std::nullopt},
      {"no groups", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = platform::process_memory_limit_from(std::string(c.text), d / "cg");
    EXPECT_EQ(got.limit, c.want);
    EXPECT_FALSE(got.error);
  }
  EXPECT_GT(platform::physical_memory(), 0u);
}

}  // namespace
}  // namespace morvel::diskio
