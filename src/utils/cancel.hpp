#pragma once
// Stopping the work of a change early, for one of two reasons: a failure
// elsewhere in the same change (one download of several failed, so the
// others are of no use), or a SIGINT or SIGTERM caught while the change runs
// (platform/interrupt.hpp). Long work asks between its pieces (a transfer in
// its progress callback, an unpack between reads, a transaction before each
// step) and stops with the error `check` gives, which the change then
// unwinds like any failure.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace morvel::utils {

// The error of work that was stopped. `signal` is the caught signal, or 0
// when the work was cancelled because something else failed.
struct Cancelled {
  int signal = 0;
  std::string message() const;
};

class Cancel {
 public:
  // Asks every holder to stop.
  void request() { m_requested.store(true); }
  // Asked to stop, or a SIGINT or SIGTERM was caught.
  bool requested() const;
  // Fails with `Cancelled` once requested.
  Result<void> check() const;

 private:
  std::atomic<bool> m_requested{false};
};

// Fails with `Cancelled` once a SIGINT or SIGTERM was caught.
Result<void> check_interrupt();

// Whether `e` is (or carries) the error of stopped work.
bool is_cancelled(const Error& e);

// Test-only: kills or interrupts the process at a chosen point of a change,
// so tests can stop a change at every moment without timing. `setting` is
// "<point> <signal number>": when the point-th call of `test_point` (counted
// from 1 after arming) is reached, the signal is raised on the process.
// Anything else disarms. Never set outside tests.
inline constexpr std::string_view TEST_SIGNAL_AT_VAR = "MORVEL_TEST_ONLY_SIGNAL_AT";
void arm_test_signal(const std::optional<std::string>& setting);
void test_point();

// Test-only: holds the process at a named point of a change, so a test can
// run another command while this one stands still there. `setting` is
// "<point> <lock file>": the first time `test_hold(point)` is reached, the
// thread waits for a shared lock on the file, which the test holds
// exclusively until it lets the process go on (and sees the wait in
// /proc/locks). Anything else disarms. Never set outside tests.
inline constexpr std::string_view TEST_HOLD_AT_VAR = "MORVEL_TEST_ONLY_HOLD_AT";
void arm_test_hold(const std::optional<std::string>& setting);
void test_hold(std::string_view point);

// Test-only: makes named operations fail as a broken file system would, so
// tests can reach failures that no file permission produces for root.
// `setting` is a list of names separated by ','; `test_fails(name)` tells
// whether the operation `name` is to fail: every time, or, named
// "<name>-once", the first time only, so a test can see what a second try
// does. Anything unset disarms. Never set outside tests.
inline constexpr std::string_view TEST_FAIL_VAR = "MORVEL_TEST_ONLY_FAIL";
void arm_test_failures(const std::optional<std::string>& setting);
bool test_fails(std::string_view operation);

}  // namespace morvel::utils
