#pragma once
// Makes allocations fail as they do when memory runs out (a process limit
// such as `ulimit -v` refuses the large ones first), so tests can show that
// no std::bad_alloc leaves a thread and that a change that cannot get memory
// fails as an error and rolls back.
//
// The test binary replaces the global operator new for this; the program
// itself allocates as usual. While a FailAllocations lives, an allocation
// of at least `min_size` bytes on a thread whose name starts with
// `thread_prefix` (any thread when empty) throws std::bad_alloc once
// `succeed_first` such allocations have succeeded.

#include <cstddef>
#include <string_view>

namespace morvel::test {

struct AllocationFailure {
  std::string_view thread_prefix;
  std::size_t succeed_first = 0;
  std::size_t min_size = 0;
};

class FailAllocations {
 public:
  explicit FailAllocations(AllocationFailure where);
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;

  // How many allocations have been refused so far.
  std::size_t refused() const;
};

}  // namespace morvel::test
