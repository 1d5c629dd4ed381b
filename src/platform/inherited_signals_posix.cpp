#include "platform/inherited_signals_posix.hpp"

#include <signal.h>

#include <atomic>

namespace morvel::platform::detail {
namespace {

struct Slot {
  int sig;
  struct sigaction inherited;
  std::atomic<bool> changed;
};

Slot g_slots[] = {{SIGPIPE, {}, false}, {SIGINT, {}, false}, {SIGQUIT, {}, false}};

struct sigaction ignore_action() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  return ign;
}

}  // namespace

void ignore_signal(int sig) {
  const struct sigaction ign = ignore_action();
  for (auto& slot : g_slots) {
    if (slot.sig != sig) continue;
    if (slot.changed.load()) {
      ::sigaction(sig, &ign, nullptr);
    } else {
      ::sigaction(sig, &ign, &slot.inherited);
      slot.changed.store(true);
    }
    return;
  }
}

void restore_inherited_signals() {
  for (auto& slot : g_slots)
    if (slot.changed.load()) ::sigaction(slot.sig, &slot.inherited, nullptr);
}

void reignore_changed_signals() {
  const struct sigaction ign = ignore_action();
  for (auto& slot : g_slots)
    if (slot.changed.load()) ::sigaction(slot.sig, &ign, nullptr);
}

}  // namespace morvel::platform::detail
