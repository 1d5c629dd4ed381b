#pragma once
// The program changes the actions of a few signals (SIGPIPE and SIGXFSZ at
// start-up, SIGINT and SIGQUIT while it waits for a child). A program it
// starts, or becomes, must see the actions our own caller chose, not ours and
// not the defaults: a tool started under `nohup` or with SIGPIPE ignored by
// its caller keeps them ignored. So the first change of each signal remembers
// the action the process inherited, and starting a program puts it back.

namespace morvel::platform::detail {

// Ignores `sig` from now on; the first call per signal remembers the action
// the process had before. Only SIGPIPE, SIGXFSZ, SIGINT and SIGQUIT are
// tracked.
void ignore_signal(int sig);

// Makes `sig` harmless from now on, as ignoring it does, with a handler that
// does nothing: an exec resets a handled signal to its default action by
// itself, so a program we become or start needs no system call to get the
// default back. A signal our caller ignored stays ignored.
void neutralise_signal(int sig);

// Puts back the remembered action of every signal changed so far. Safe to
// call between fork and exec.
void restore_inherited_signals();

// Ignores again every signal changed so far: after an exec that failed, the
// program runs on with its own settings.
void reignore_changed_signals();

}  // namespace morvel::platform::detail
