#include "platform/inherited_signals_posix.hpp"

#include <signal.h>

#include <atomic>

namespace morvel::platform::detail {
namespace {

struct Slot {
  int sig;
  struct sigaction inherited;
  std::atomic<bool> changed;
  // Our action is a handler that does nothing: it neutralises the signal as
  // ignoring it does, and an exec puts back the default action by itself, so
  // there is nothing to restore before one.
  std::atomic<bool> reset_by_exec;
};

Slot g_slots[] = {{SIGPIPE, {}, false, false},
                  {SIGXFSZ, {}, false, false},
                  {SIGINT, {}, false, false},
                  {SIGQUIT, {}, false, false}};

Slot* slot_of(int sig) {
  for (auto& slot : g_slots)
    if (slot.sig == sig) return &slot;
  return nullptr;
}

struct sigaction ignore_action() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  return ign;
}

void do_nothing(int) {}

}  // namespace

void ignore_signal(int sig) {
  const struct sigaction ign = ignore_action();
  Slot* slot = slot_of(sig);
  if (!slot) return;
  if (slot->changed.load()) {
    ::sigaction(sig, &ign, nullptr);
  } else {
    ::sigaction(sig, &ign, &slot->inherited);
    slot->changed.store(true);
  }
  slot->reset_by_exec.store(false);
}

void neutralise_signal(int sig) {
  Slot* slot = slot_of(sig);
  if (!slot) return;
  if (slot->changed.load()) {
    ignore_signal(sig);
    return;
  }
  struct sigaction caught {};
  caught.sa_handler = do_nothing;
  caught.sa_flags = SA_RESTART;
  sigemptyset(&caught.sa_mask);
  ::sigaction(sig, &caught, &slot->inherited);
  if (slot->inherited.sa_handler == SIG_IGN) {
    // Ignored by our caller already, and to stay so for what we start.
    ::sigaction(sig, &slot->inherited, nullptr);
    return;
  }
  if (slot->inherited.sa_handler != SIG_DFL) {
    // A handler of this process's own (only a test sets one): an exec would
    // not give it back, so it is restored like an ignored signal.
    slot->changed.store(true);
    return;
  }
  slot->reset_by_exec.store(true);
  slot->changed.store(true);
}

void restore_inherited_signals() {
  for (auto& slot : g_slots)
    if (slot.changed.load() && !slot.reset_by_exec.load()) ::sigaction(slot.sig, &slot.inherited, nullptr);
}

void reignore_changed_signals() {
  const struct sigaction ign = ignore_action();
  for (auto& slot : g_slots)
    if (slot.changed.load() && !slot.reset_by_exec.load()) ::sigaction(slot.sig, &ign, nullptr);
}

}  // namespace morvel::platform::detail
