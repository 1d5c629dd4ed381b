/*
 * Sizes the memory budget for unpacking and chooses how unpacked files are written. memory_limit
 * takes the smaller of physical memory and the process's memory limit. unpack_ram_budget_for turns
 * that into a budget, bounded by any override. choose_executor then uses the budget and the thread
 * count to pick threaded or immediate writing.
 */
#include "diskio/budget.hpp"

#include <system_error>

#include <fmt/format.h>

#include "diskio/immediate.hpp"
#include "diskio/threaded.hpp"
#include "log/log.hpp"
#include "platform/memory.hpp"

namespace morvel::diskio {

namespace {
constexpr std::string_view BUDGET_TARGET = "morvel::diskio";
}

std::string byte_size_text(std::uint64_t n) {
  constexpr std::uint64_t KIB = 1024, MIB = KIB * 1024, GIB = MIB * 1024;
  auto scaled = [&](std::uint64_t unit, const char* name) {
    // One decimal, right-aligned to width 5: 1536 gives "  1.5 KiB".
    return fmt::format("{:>5.1f} {}", static_cast<double>(n) / static_cast<double>(unit), name);
  };
  if (n >= GIB) return scaled(GIB, "GiB");
  if (n >= MIB) return scaled(MIB, "MiB");
  if (n >= KIB) return scaled(KIB, "KiB");
  return fmt::format("{:>3} B", n);
}

MemoryLimitOutcome memory_limit() {
  std::uint64_t total = platform::physical_memory();
  platform::MemoryLimit group = platform::process_memory_limit();
  // When the limit query fails, the outcome has no limit, only the failing call and its error
  // text, which the budget then logs.
  if (group.error)
    return {std::nullopt, fmt::format("io error {} ({})", group.error->call, IoError::from_errno(group.error->code).message())};
  if (group.limit && *group.limit < total) return {*group.limit, {}};
  return {total, {}};
}

std::uint64_t unpack_ram_budget_for(const MemoryLimitOutcome& limit, std::optional<std::uint64_t> override_bytes) {
  std::uint64_t default_budget = MIN_UNPACK_RAM;
  // The budget is the limit less UNPACK_RAM_ALLOWANCE, but only when that leaves more than
  // MIN_UNPACK_RAM; otherwise, or when the limit is unknown, it stays at the minimum.
  if (!limit.limit) log::error(BUDGET_TARGET, "can't determine memory limit: {}", limit.error);
  else if (*limit.limit > MIN_UNPACK_RAM + UNPACK_RAM_ALLOWANCE) default_budget = *limit.limit - UNPACK_RAM_ALLOWANCE;

  // An override is clamped between MIN_UNPACK_RAM and the default budget, with a warning when it
  // falls outside.
  if (override_bytes) {
    if (*override_bytes < MIN_UNPACK_RAM) {
      log::warn(BUDGET_TARGET, "Ignoring MORVEL_UNPACK_RAM ({}) less than minimum of {}.", *override_bytes, MIN_UNPACK_RAM);
      return MIN_UNPACK_RAM;
    }
    if (*override_bytes > default_budget) {
      log::warn(BUDGET_TARGET, "Ignoring MORVEL_UNPACK_RAM ({}) greater than detected available RAM of {}.", *override_bytes,
                default_budget);
      return default_budget;
    }
    return *override_bytes;
  }
  log::event(log::Level::Trace, BUDGET_TARGET, "unpacking components in memory", {{"size", byte_size_text(default_budget)}});
  return default_budget;
}

std::uint64_t unpack_ram_budget(std::optional<std::uint64_t> override_bytes) {
  return unpack_ram_budget_for(memory_limit(), override_bytes);
}

bool writes_threaded(std::uint64_t ram_budget, IoThreads threads) {
  // Fewer than two threads never thread. An explicit thread count threads whatever the memory;
  // otherwise the budget must reach THREADED_RAM_THRESHOLD.
  if (threads.count < 2) return false;
  return threads.explicit_count || ram_budget >= THREADED_RAM_THRESHOLD;
}

std::unique_ptr<Executor> choose_executor(std::uint64_t ram_budget, IoThreads threads) {
  const bool threaded = writes_threaded(ram_budget, threads);
  if (!threaded && !threads.explicit_count && threads.count >= 2)
    log::warn(BUDGET_TARGET,
              "using single-threaded unpacking due to low memory (ram budget: {} < {} threshold), set "
              "MORVEL_IO_THREADS to override",
              byte_size_text(ram_budget), byte_size_text(THREADED_RAM_THRESHOLD));
  // The threaded writer starts its threads as items come, within its bound.
  if (threaded) {
    // The writer's memory bound is the budget, never below MIN_UNPACK_RAM.
    auto writer = std::make_unique<ThreadedExecutor>(threads.count, std::max(ram_budget, MIN_UNPACK_RAM));
    // Not a single thread to be had (a process limit): this thread writes.
    if (writer->thread_count() > 0) return writer;
  }
  return std::make_unique<ImmediateExecutor>();
}

}  // namespace morvel::diskio
