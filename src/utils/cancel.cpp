/*
 * Holds the cancellation checks and three test hooks that tests arm from settings. Cancel combines
 * its own request flag with the platform's caught signal, and its errors carry a Cancelled value
 * that is_cancelled later finds. Each test hook pairs an arm function that resets it with a probe
 * that the change calls at a chosen place. Every hook is checked with a cheap atomic load before
 * any parsing or locking, so unarmed runs pay almost nothing.
 */
#include "utils/cancel.hpp"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <mutex>

#include "platform/file_lock.hpp"
#include "platform/interrupt.hpp"

namespace morvel::utils {

std::string Cancelled::message() const {
  if (signal == 0) return "cancelled";
  return std::string("interrupted by ") + platform::interrupt_signal_name(signal);
}

bool Cancel::requested() const { return m_requested.load() || platform::interrupt_signal() != 0; }

Result<void> Cancel::check() const {
  // The signal is checked before the request, so when both are set the error names the signal, not
  // plain cancellation.
  if (int sig = platform::interrupt_signal()) return std::unexpected(Error::from(Cancelled{sig}));
  if (m_requested.load()) return std::unexpected(Error::from(Cancelled{0}));
  return {};
}

Result<void> check_interrupt() {
  if (int sig = platform::interrupt_signal()) return std::unexpected(Error::from(Cancelled{sig}));
  return {};
}

bool is_cancelled(const Error& e) { return e.find<Cancelled>() != nullptr; }

namespace {
std::atomic<long> g_points_left{0};
std::atomic<int> g_signal{0};
}  // namespace

void arm_test_signal(const std::optional<std::string>& setting) {
  // Disarmed first, so any setting that fails to parse leaves the hook off.
  g_points_left.store(0);
  if (!setting) return;
  long point = 0;
  int sig = 0;
  const char* p = setting->data();
  const char* end = p + setting->size();
  auto r = std::from_chars(p, end, point);
  // Exactly one space must separate the two numbers, with nothing after the second; for example,
  // "3 15" raises signal 15 at the third call.
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return;
  auto s = std::from_chars(r.ptr + 1, end, sig);
  if (s.ec != std::errc() || s.ptr != end || point <= 0 || sig <= 0) return;
  // The signal is stored before the count, so a call that sees a positive count also sees the
  // signal.
  g_signal.store(sig);
  g_points_left.store(point);
}

void test_point() {
  if (g_points_left.load(std::memory_order_relaxed) <= 0) return;
  // fetch_sub returns the old value, so only the call that takes the count from 1 to 0 raises;
  // later calls see zero and return.
  if (g_points_left.fetch_sub(1) == 1) std::raise(g_signal.load());
}

namespace {
std::atomic<bool> g_hold_armed{false};
std::mutex g_hold_mutex;

// Made on first use, not at start-up: most runs never arm a hold.
struct HoldSetting {
  std::string point;
  std::filesystem::path file;
};
HoldSetting& hold_setting() {
  static HoldSetting setting;
  return setting;
}
}  // namespace

void arm_test_hold(const std::optional<std::string>& setting) {
  std::lock_guard guard(g_hold_mutex);
  g_hold_armed.store(false);
  if (!setting) return;
  auto space = setting->find(' ');
  // The text is split at the first space, so the file path may itself contain spaces.
  if (space == std::string::npos || space == 0 || space + 1 == setting->size()) return;
  hold_setting().point = setting->substr(0, space);
  hold_setting().file = setting->substr(space + 1);
  g_hold_armed.store(true);
}

void test_hold(std::string_view point) {
  if (!g_hold_armed.load(std::memory_order_relaxed)) return;
  std::filesystem::path file;
  {
    std::lock_guard guard(g_hold_mutex);
    // Checked again under the lock and disarmed at once, so only the first thread to reach the
    // point waits.
    if (!g_hold_armed.load() || hold_setting().point != point) return;
    g_hold_armed.store(false);
    file = hold_setting().file;
  }
  // Released at once: the wait was the point.
  (void)platform::LockedFile::open(file, platform::LockMode::Shared);
}

namespace {
std::atomic<bool> g_failures_armed{false};
std::mutex g_failures_mutex;
// "<operation>-once" fails only the first call.
constexpr std::string_view ONCE = "-once";
// Made on first use, as the hold's setting is.
std::string& armed_failures() {
  static std::string failures;
  return failures;
}
}  // namespace

void arm_test_failures(const std::optional<std::string>& setting) {
  std::lock_guard guard(g_failures_mutex);
  // Both an unset setting and an empty one disarm.
  armed_failures() = setting.value_or("");
  g_failures_armed.store(!armed_failures().empty());
}

bool test_fails(std::string_view operation) {
  if (!g_failures_armed.load(std::memory_order_relaxed)) return false;
  std::lock_guard guard(g_failures_mutex);
  std::string& armed = armed_failures();
  for (std::size_t start = 0; start < armed.size();) {
    std::size_t comma = std::min(armed.find(',', start), armed.size());
    std::string_view name = std::string_view(armed).substr(start, comma - start);
    if (name == operation) return true;
    // For example, with "rename-once,sync" a call for "rename" erases its entry, leaving ",sync",
    // so the next call for "rename" returns false.
    if (name.size() == operation.size() + ONCE.size() && name.starts_with(operation) && name.ends_with(ONCE)) {
      // Spent: the next call of the operation succeeds.
      armed.erase(start, comma - start);
      return true;
    }
    start = comma + 1;
  }
  return false;
}

}  // namespace morvel::utils
