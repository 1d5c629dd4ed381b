/*
 * While at least one InterruptScope is open, SIGINT and SIGTERM run a handler that records the
 * first of them in an atomic flag. The first scope to open saves the previous actions, and the
 * last to close restores them. Both steps happen under a mutex, so scopes on different threads
 * agree on the open count.
 */
#include "platform/interrupt.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace morvel::platform {
namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM};

std::atomic<int> g_caught{0};
std::mutex g_mutex;
int g_open = 0;                        // open scopes, under g_mutex
struct sigaction g_previous[2];        // the actions before the first scope

extern "C" void on_interrupt(int sig) {
  int none = 0;
  // Only the first caught signal is kept, because the exchange succeeds just while the flag is
  // still 0.
  g_caught.compare_exchange_strong(none, sig);
}

}  // namespace

InterruptScope::InterruptScope() {
  std::lock_guard lock(g_mutex);
  if (g_open++ > 0) return;
  struct sigaction catch_it {};
  catch_it.sa_handler = on_interrupt;
  sigemptyset(&catch_it.sa_mask);
  // Blocking calls are restarted: the flag is what stops the work.
  catch_it.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) {
    ::sigaction(SIGNALS[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    ::sigaction(SIGNALS[i], &catch_it, nullptr);
  }
}

InterruptScope::~InterruptScope() {
  std::lock_guard lock(g_mutex);
  if (--g_open > 0) return;
  for (int i = 0; i < 2; ++i) ::sigaction(SIGNALS[i], &g_previous[i], nullptr);
}

int interrupt_signal() { return g_caught.load(); }

const char* interrupt_signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

void detail::reset_interrupt_signal() { g_caught.store(0); }

}  // namespace morvel::platform
