#pragma once
// What a thread of this process is doing, read from /proc: lets a test wait
// until another thread has really gone to sleep in a call (a lock, a wait)
// instead of guessing how long that takes.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvel::test {

// The calling thread's id.
pid_t this_thread_id();

// The threads of this process named `name`.
std::vector<pid_t> threads_named(const std::string& name);

// The system call thread `tid` sleeps in with its arguments (as /proc shows
// them, "0x..."), or nothing while the thread runs or is gone.
struct Asleep {
  long call = -1;
  std::vector<std::string> args;
};
std::optional<Asleep> asleep_in(pid_t tid);
// The same for the task whose /proc folder is `dir` ("/proc/<pid>" for a
// process's main thread).
std::optional<Asleep> asleep_at(const std::string& dir);
// The state letter /proc shows for that task ('S' asleep, 'R' running, 'Z'
// ended but not reaped), or 0 once it is gone.
char task_state(const std::string& dir);

// Whether thread `tid` sleeps waiting for a whole-file lock on the file at `path`.
bool waits_to_lock(pid_t tid, const std::filesystem::path& path);

// Polls until `ready` holds; false once the hang limit has passed.
bool eventually(const std::function<bool()>& ready);

}  // namespace morvel::test
