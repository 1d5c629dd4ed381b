#include "utils/retry.hpp"

#include <cstdint>
#include <thread>
#include <utility>

#include "platform/random.hpp"

namespace morvel::utils::retry {

bool is_transient(const std::error_code& err) {
  // Busy: a mount point or a file the system holds; text file busy: a program
  // that is still running from the file; interrupted: a signal arrived
  // during the call.
  return err == std::errc::device_or_resource_busy || err == std::errc::text_file_busy ||
         err == std::errc::interrupted;
}

Attempt with_retries(int max_waits, const std::function<Attempt()>& attempt, const Hooks& hooks) {
  std::uint64_t current = 1, next = 1;  // F(1), F(2)
  for (int waits = 0;; ++waits) {
    Attempt r = attempt();
    if (r || !is_transient(r.error())) return r;
    if (hooks.on_transient_failure) hooks.on_transient_failure(r.error());
    if (waits >= max_waits) return r;
    Millis wait(static_cast<double>(current) * platform::random_unit());
    if (hooks.sleep) hooks.sleep(wait);
    else std::this_thread::sleep_for(wait);
    current = std::exchange(next, current + next);
  }
}

}  // namespace morvel::utils::retry
