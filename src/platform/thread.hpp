#pragma once
// Threads with a name (shown by debuggers and `top -H`) and a chosen stack
// size, for worker pools that should not reserve the default 8 MiB each.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace morvel::platform {

class NamedThread {
 public:
  // Starts `body` on a new thread; throws std::system_error when the
  // system has no thread to give.
  NamedThread(std::string name, std::size_t stack_size, std::function<void()> body);
  NamedThread(NamedThread&&) noexcept;
  NamedThread& operator=(NamedThread&&) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Joins if still joinable.
  ~NamedThread();

  void join();

 struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

// The current thread's name ("" when it has none or it cannot be read).
std::string current_thread_name();

}  // namespace morvel::platform
