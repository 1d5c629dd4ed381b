#pragma once
// How much memory this process may use: the machine's physical memory, and
// the limit of the control group the process runs in (cgroup v2
// "memory.max", v1 "memory.limit_in_bytes"), the POSIX stand-in for a job
// object's process-memory limit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace morvel::platform {

// Total physical memory in bytes; 0 when the query fails.
std::uint64_t physical_memory();

struct MemoryLimitError {
  std::string call;  // what failed, e.g. "read /proc/self/cgroup"
  int code = 0;      // errno
};

// The smallest memory limit set on the process's control group or any of
// its ancestors; none when no limit is set (or the process is in no group).
struct MemoryLimit {
  std::optional<std::uint64_t> limit;
  std::optional<MemoryLimitError> error;  // set when the limit could not be read
};
MemoryLimit process_memory_limit();

// The same, from a "/proc/self/cgroup" text and the cgroup mount point
// (for tests).
MemoryLimit process_memory_limit_from(const std::string& proc_self_cgroup, const std::filesystem::path& cgroup_root);

}  // namespace morvel::platform
