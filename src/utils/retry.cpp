#include "utils/retry.hpp"

#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/random.hpp"

namespace morvel::utils::retry {

bool is_transient(int err) {
  // EBUSY: a mount point or a file the system holds; ETXTBSY: a program that
  // is still running from the file; EINTR: a signal arrived during the call.
  return err == EBUSY || err == ETXTBSY || err == EINTR;
}

int with_retries(int max_waits, const std::function<int()>& attempt, const Hooks& hooks) {
  std::uint64_t current = 1, next = 1;  // F(1), F(2)
  for (int waits = 0;; ++waits) {
    int err = attempt();
    if (err == 0 || !is_transient(err)) return err;
    if (hooks.on_transient_failure) hooks.on_transient_failure(err);
    if (waits >= max_waits) return err;
    Millis wait(static_cast<double>(current) * platform::random_unit());
    if (hooks.sleep) hooks.sleep(wait);
    else std::this_thread::sleep_for(wait);
    current = std::exchange(next, current + next);
  }
}

}  // namespace morvel::utils::retry
