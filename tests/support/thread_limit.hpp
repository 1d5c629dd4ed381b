#pragma once
// Lets only the next `starts` thread starts of the process succeed while the
// value lives, as under a process limit; `std::nullopt` allows every start.

#include <cstddef>
#include <optional>

#include "platform/thread.hpp"

namespace morvel::test {

class ThreadLimit {
 public:
  explicit ThreadLimit(std::optional<std::size_t> starts) { platform::test::limit_thread_starts(starts); }
  ~ThreadLimit() { platform::test::limit_thread_starts(std::nullopt); }
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;
};

}  // namespace morvel::test
