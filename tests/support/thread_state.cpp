/*
 * Inspects the threads of the current process through Linux /proc: their kernel thread ids, their
 * comm names, their scheduler state, and the system call a sleeping thread is blocked in.
 * waits_to_lock combines these to tell whether a thread sleeps in flock on a given file.
 * eventually polls a condition every millisecond until HANG_LIMIT.
 */
#include "support/thread_state.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/run_exe.hpp"

namespace morvel::test {

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::vector<pid_t> threads_named(const std::string& name) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    // getline drops the newline that ends the comm file, so it can be compared with name directly.
    std::getline(std::ifstream(e.path() / "comm"), comm);
    if (comm == name) out.push_back(std::stoi(e.path().filename().string()));
  }
  return out;
}

char task_state(const std::string& dir) {
  std::string stat;
  std::getline(std::ifstream(dir + "/stat"), stat);
  // "<tid> (<name>) <state> ...": the name may hold ") ".
  auto end = stat.rfind(") ");
  // For example, "12 (a) b) S 1" finds the last ") " and yields 'S'. An unreadable or truncated
  // stat yields 0.
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

bool waits_to_lock(pid_t tid, const std::filesystem::path& path) {
  auto a = asleep_in(tid);
  if (!a || a->call != SYS_flock || a->args.empty()) return false;
  std::error_code ec;
  // The syscall file gives the arguments in hex with a 0x prefix, which stoul accepts at base 16;
  // for example, "0x5" gives descriptor 5.
  auto fd = std::stoul(a->args[0], nullptr, 16);
  // The descriptor is resolved through /proc/self/fd to the path of the open file. A descriptor
  // closed meanwhile sets ec and yields an empty path.
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) == path;
}

std::optional<Asleep> asleep_in(pid_t tid) { return asleep_at("/proc/self/task/" + std::to_string(tid)); }

std::optional<Asleep> asleep_at(const std::string& dir) {
  // Only a sleeping thread stays where it is.
  if (task_state(dir) != 'S') return std::nullopt;
  std::ifstream in(dir + "/syscall");
  Asleep a;
  if (!(in >> a.call)) return std::nullopt;  // "running"
  // At most six arguments are kept.
  for (std::string arg; a.args.size() < 6 && in >> arg;) a.args.push_back(arg);
  return a;
}

bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + HANG_LIMIT;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace morvel::test
