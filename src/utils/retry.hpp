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
#include <expected>
#include <functional>
#include <system_error>

namespace morvel::utils::retry {

using Millis = std::chrono::duration<double, std::milli>;
using Attempt = std::expected<void, std::error_code>;

// Whether an error may clear up by itself.
bool is_transient(const std::error_code& err);

struct Hooks {
  // Called after each failed attempt whose error is transient (also the last).
  std::function<void(const std::error_code& err)> on_transient_failure;
  // Sleeps the calling thread; tests replace it to record the waits.
  std::function<void(Millis)> sleep;
};

// Runs `attempt` until it succeeds, fails with an error that is not
// transient, or has failed after `max_waits` waits. Returns the last result.
Attempt with_retries(int max_waits, const std::function<Attempt()>& attempt, const Hooks& hooks = {});

}  // namespace morvel::utils::retry
