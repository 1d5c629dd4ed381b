#pragma once
// Retrying file-system calls that fail for a moment: another process (a virus
// scanner, an indexer, a program still running from the file) holds the file
// briefly. Waits follow the Fibonacci numbers of milliseconds (1, 1, 2, 3, 5,
// ...), each scaled by a fresh random factor in [0, 1) so that processes that
// collide do not retry in step.
//
// Only errors that are transient on this platform are retried. On POSIX a
// permission error is a fact about the file's mode or owner and will not go
// away by waiting, so it is reported at once.

#include <chrono>
#include <functional>

namespace morvel::utils::retry {

using Millis = std::chrono::duration<double, std::milli>;

// Whether an errno value may clear up by itself.
bool is_transient(int err);

struct Hooks {
  // Called after each failed attempt whose error is transient (also the last).
  std::function<void(int err)> on_transient_failure;
  // Sleeps the calling thread; tests replace it to record the waits.
  std::function<void(Millis)> sleep;
};

// Runs `attempt` (which returns 0 or an errno value) until it succeeds, fails
// with an error that is not transient, or has failed after `max_waits`
// waits. Returns 0 or the last error.
int with_retries(int max_waits, const std::function<int()>& attempt, const Hooks& hooks = {});

}  // namespace morvel::utils::retry
