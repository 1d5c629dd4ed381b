#pragma once
// Threads with a name (shown by debuggers and `top -H`) and a chosen stack
// size, for worker pools that should not reserve the default 8 MiB each.
//
// Starting a thread can fail: under a process or thread limit (a container's
// pids limit, `ulimit -u`) the system answers EAGAIN. Every start here reports
// that as a value, never as an exception, so each pool decides whether to go
// on with the threads it has or to fail the work with a clear error. No
// memory for the thread's own record is such a refusal too (ENOMEM).
// A body must not throw: nobody is there to catch it.

#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

namespace morvel::platform {

class NamedThread {
 public:
  // Starts `body` on a new thread, or says why the system has none to give.
  static std::expected<NamedThread, std::error_code> start(std::string name, std::size_t stack_size,
                                                           std::function<void()> body);
  NamedThread(NamedThread&&) noexcept;
  NamedThread& operator=(NamedThread&&) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Joins if still joinable.
  ~NamedThread();

  void join();

  struct Impl;

 private:
  explicit NamedThread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Starts `body` on a thread that nobody joins (stack size 0: the default).
std::error_code start_detached_thread(std::string name, std::size_t stack_size, std::function<void()> body);

// Runs `f` on a thread of its own and hands back its result; when no thread
// can be started, runs it here and now, so the result is always produced and
// nothing waits on a thread that does not exist.
template <class F>
auto run_on_thread_or_here(std::string name, F f) -> std::future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto result = task->get_future();
  if (start_detached_thread(std::move(name), 0, [task] { (*task)(); })) (*task)();
  return result;
}

// The current thread's name ("" when it has none or it cannot be read).
std::string current_thread_name();

namespace detail {
// A key whose value in each thread is passed to `destroy` when that thread
// ends; pthread keys, made once per type.
unsigned make_thread_key(void (*destroy)(void*));
// False when the system has no memory to hold the value.
bool set_thread_value(unsigned key, void* value);
}  // namespace detail

// This thread's own `T`, made on its first use and destroyed when the thread
// ends: state a thread keeps across calls. A thread_local object with a
// destructor would register that destructor on first use, and the C library
// ends the process when the registration finds no memory; making this one
// throws std::bad_alloc instead, like any other allocation.
template <class T>
T& per_thread() {
  static const unsigned key = detail::make_thread_key([](void* p) { delete static_cast<T*>(p); });
  thread_local T* mine = nullptr;
  if (!mine) {
    auto made = std::make_unique<T>();
    if (!detail::set_thread_value(key, made.get())) throw std::bad_alloc();
    mine = made.release();
  }
  return *mine;
}

namespace test {
// Lets only the next `starts` thread starts of this process succeed; every
// later one fails with EAGAIN, as under a process limit. nullopt lifts the
// limit. For tests of what each pool does without threads.
void limit_thread_starts(std::optional<std::size_t> starts);
// Makes the next `count` thread starts of this process fail with EAGAIN, as
// while a process limit is met; later ones succeed again.
void fail_thread_starts(std::size_t count);
}  // namespace test

}  // namespace morvel::platform
