#pragma once
// The disk writer's interface. A client (the archive unpacker) hands it one
// item at a time and gets completions back; every item submitted comes back
// exactly once, through `execute`/`dispatch`, `completed`,
// `wait_completed` or `join`. Completions returned by a call must be
// handled before the next submission.
//
// Two implementations: the immediate executor does everything on the
// calling thread; the threaded executor runs items on its own worker
// threads and lends write buffers under a memory budget.

#include <cstdint>
#include <memory>
#include <vector>

#include "diskio/item.hpp"

namespace morvel::diskio {

class Executor {
 public:
  virtual ~Executor() = default;

  // Stamps the item's start time, then dispatches it.
  std::vector<IoCompletion> execute(IoItem item);
  virtual std::vector<IoCompletion> dispatch(IoItem item) = 0;
  // Waits for all submitted work; returns every completion not yet returned.
  virtual std::vector<IoCompletion> join() = 0;
  // The completions ready now, without waiting.
  virtual std::vector<IoCompletion> completed() = 0;
  // Waits until at least one completion is ready and returns what is ready;
  // returns at once (possibly nothing) when no submitted work is
  // outstanding. The way to wait for memory without spinning.
  virtual std::vector<IoCompletion> wait_completed() = 0;
  virtual ChunkedFileState chunked_file_state() = 0;
  // An empty buffer with room for at least `capacity` bytes.
  virtual IoBuffer take_buffer(std::size_t capacity) = 0;
  // Whether a buffer of `len` bytes can be had now within the budget.
  virtual bool buffer_available(std::size_t len) = 0;
};

// Stops the program: the client broke the executor's contract.
[[noreturn]] void contract_violation(std::string_view what);

}  // namespace morvel::diskio
