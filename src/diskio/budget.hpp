#pragma once
// How much memory unpacking may hold in write buffers, and which executor
// to use. The budget is what this process may use (physical memory, or a
// smaller control-group limit) minus 200 MiB for everything else, never
// below 32 MiB (two 16 MiB chunks); MORVEL_UNPACK_RAM may choose a value
// in between. Below 512 MiB the default is to write on one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "diskio/executor.hpp"

namespace morvel::diskio {

inline constexpr std::uint64_t MIN_UNPACK_RAM = 33554432;        // 32 MiB
inline constexpr std::uint64_t UNPACK_RAM_ALLOWANCE = 209715200;  // 200 MiB
inline constexpr std::uint64_t THREADED_RAM_THRESHOLD = 536870912; // 512 MiB

// What the memory query found: the limit, or none with the reason.
struct MemoryLimitOutcome {
  std::optional<std::uint64_t> limit;
  std::string error;  // "io error {call} ({os text})" when `limit` is none
};
MemoryLimitOutcome memory_limit();

// The budget for `limit` (as `memory_limit` gives it) and the override.
std::uint64_t unpack_ram_budget_for(const MemoryLimitOutcome& limit, std::optional<std::uint64_t> override_bytes);
// The budget for this process.
std::uint64_t unpack_ram_budget(std::optional<std::uint64_t> override_bytes);

struct IoThreads {
  std::size_t count = 1;
  bool explicit_count = false;
};
// Whether `choose_executor` gives the threaded writer for this budget and
// thread count: an explicit count of 2 or more, or a default one with a
// budget of at least THREADED_RAM_THRESHOLD.
bool writes_threaded(std::uint64_t ram_budget, IoThreads threads);
std::unique_ptr<Executor> choose_executor(std::uint64_t ram_budget, IoThreads threads);

// "400.0 MiB", " 32.0 MiB", "  5 B".
std::string byte_size_text(std::uint64_t n);

}  // namespace morvel::diskio
