#pragma once
// Ctrl-C (SIGINT) and SIGTERM while a toolchain is being changed. Killing the
// process half-way through a change would leave the toolchain neither old nor
// new, so while an `InterruptScope` is open the two signals only set a flag;
// the code doing the change checks it between steps, stops, undoes what it
// did and lets the error travel up, and the entry point then ends the process
// with the status a shell reports for the signal (128 + its number).
//
// Outside every scope the signals keep the action the process had before
// (by default they end it at once). A signal the process inherited as
// ignored (a job started in the background, `nohup`) stays ignored.

namespace morvel::platform {

class InterruptScope {
 public:
  // The first open scope catches the signals; the last one to close puts
  // the previous actions back. Scopes may be opened and closed on any thread.
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// The first SIGINT or SIGTERM caught by an open scope, or 0. It stays set
// once caught, so the exit status can still tell of it after the change was
// undone.
int interrupt_signal();

// The exit status a shell reports for a process ended by `sig`.
inline int interrupted_exit_code(int sig) { return 128 + sig; }

// The name of a caught signal, for messages ("SIGINT", "SIGTERM").
const char* interrupt_signal_name(int sig);

namespace detail {
// For tests: forgets a caught signal.
void reset_interrupt_signal();
}  // namespace detail

}  // namespace morvel::platform
