#pragma once
// The process-wide asynchronous runtime: a pool of worker threads running an
// I/O context (sockets, timers, tasks), and a pool for blocking work (file
// unpacking, downloads, installs). The entry point only sizes it; no thread
// starts until work is handed to a pool, so the proxy road, which never
// does, stays single-threaded and starts fast.
//
// Both pools start threads only as work needs them, each within a fixed
// bound. When the system refuses a thread (a process limit), a pool that has
// threads goes on with them; a pool without any refuses the task with an
// error value and never keeps a task that no thread would run.

#include <cstddef>
#include <functional>

#include "errors/error.hpp"

namespace morvel::runtime {

// The I/O workers serve sockets and timers, which wait rather than compute:
// a few threads are plenty, however many the user asks for.
inline constexpr std::size_t MAX_WORKER_THREADS = 16;
// Blocking work is one task per archive download, per unpack (at most one per
// processor) and the install: a channel has a few dozen archives, so 128
// threads never hold back an update, while a huge count the user gives (say
// MORVEL_CONCURRENT_DOWNLOADS) cannot fill the system's process table.
inline constexpr std::size_t MAX_BLOCKING_THREADS = 128;

// Sets the number of worker threads (1 to MAX_WORKER_THREADS); has no effect
// once the workers run. Unconfigured, there is one per processor, at most 8
// (the processors are only counted when the workers start).
void configure(std::size_t worker_threads);

// Tasks must not throw (a failed allocation included): each turns its own
// failures into values for whoever waits on it.
//
// Runs `task` on a worker thread; an error when no worker can be started.
Result<void> spawn(std::function<void()> task);
// Runs `task` on the pool for blocking work, which grows on demand up to
// MAX_BLOCKING_THREADS threads; idle threads end after a while. A task that
// finds no idle thread gets a new one; when none can be started it waits for
// a busy thread, or is refused (an error, `task` not run) when the pool has
// no thread at all.
Result<void> spawn_blocking(std::function<void()> task);

// Whether any runtime thread has been started (for tests of the proxy road).
bool started();

namespace test {
// Ends the blocking pool's idle threads now and waits until they are gone,
// so a test starts from a pool without threads.
void retire_idle_blocking_threads();
// The blocking pool's threads now.
std::size_t blocking_threads();
// Those of them waiting for a task now.
std::size_t idle_blocking_threads();
}  // namespace test

}  // namespace morvel::runtime
