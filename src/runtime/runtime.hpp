#pragma once
// The process-wide asynchronous runtime: a pool of worker threads running an
// I/O context (sockets, timers, tasks), and a pool for blocking work (file
// unpacking, directory removal). The entry point only sizes it; no thread
// starts until something asks for the runtime, so the proxy road, which
// never does, stays single-threaded and starts fast.

#include <cstddef>
#include <functional>

namespace asio {
class io_context;
}

namespace morvel::runtime {

// Sets the number of worker threads (at least 1); has no effect once the
// workers run. Unconfigured, there is one per processor, at most 8 (the
// processors are only counted when the workers start).
void configure(std::size_t worker_threads);

// The I/O context the workers run; starts them on first use.
asio::io_context& io_context();

// Runs `task` on a worker thread.
void spawn(std::function<void()> task);
// Runs `task` on the pool for blocking work, which grows on demand up to
// MAX_BLOCKING_THREADS threads; idle threads end after a while.
void spawn_blocking(std::function<void()> task);

inline constexpr std::size_t MAX_BLOCKING_THREADS = 512;

// Whether any runtime thread has been started (for tests of the proxy road).
bool started();

}  // namespace morvel::runtime
