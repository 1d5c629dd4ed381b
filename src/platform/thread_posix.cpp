#include "platform/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace morvel::platform {

struct NamedThread::Impl {
  pthread_t handle{};
  bool joinable = false;
  std::string name;
  std::function<void()> body;
};

namespace {

// Starts left before the test limit refuses them; negative: no limit.
std::atomic<std::int64_t> g_starts_left{-1};
// Starts the test makes fail before any other limit applies.
std::atomic<std::size_t> g_failures_left{0};

bool test_limit_refuses() {
  for (std::size_t failures = g_failures_left.load(); failures > 0;)
    if (g_failures_left.compare_exchange_weak(failures, failures - 1)) return true;
  std::int64_t left = g_starts_left.load();
  while (left >= 0) {
    if (left == 0) return true;
    if (g_starts_left.compare_exchange_weak(left, left - 1)) return false;
  }
  return false;
}

void* run(void* arg) {
  auto* impl = static_cast<NamedThread::Impl*>(arg);
  // Linux keeps at most 15 characters of a thread name. Copied without
  // allocating: a new thread may find no memory at all.
  char name[16] = {};
  impl->name.copy(name, sizeof name - 1);
  ::pthread_setname_np(::pthread_self(), name);
  impl->body();
  return nullptr;
}

void* run_detached(void* arg) {
  std::unique_ptr<NamedThread::Impl> impl(static_cast<NamedThread::Impl*>(arg));
  run(impl.get());
  return nullptr;
}

// pthread_create with the name, stack size and detach state asked for.
// A detached thread may end and free `impl` before pthread_create returns,
// so the handle goes to `handle`, never into `impl`.
int create(NamedThread::Impl& impl, pthread_t& handle, std::size_t stack_size, bool detached, void* (*entry)(void*)) {
  if (test_limit_refuses()) return EAGAIN;
  pthread_attr_t attr;
  if (int e = ::pthread_attr_init(&attr); e != 0) return e;
  int e = 0;
  if (stack_size > 0) e = ::pthread_attr_setstacksize(&attr, stack_size);
  if (e == 0 && detached) e = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (e == 0) e = ::pthread_create(&handle, &attr, entry, &impl);
  ::pthread_attr_destroy(&attr);
  return e;
}

}  // namespace

NamedThread::NamedThread(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::expected<NamedThread, std::error_code> NamedThread::start(std::string name, std::size_t stack_size,
                                                               std::function<void()> body) try {
  auto impl = std::make_unique<Impl>();
  impl->name = std::move(name);
  impl->body = std::move(body);
  if (int e = create(*impl, impl->handle, stack_size, false, run); e != 0) return std::unexpected(std::error_code(e, std::generic_category()));
  impl->joinable = true;
  return NamedThread(std::move(impl));
} catch (const std::bad_alloc&) {
  // No memory for the thread's record is a thread that cannot start.
  return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
}

std::error_code start_detached_thread(std::string name, std::size_t stack_size, std::function<void()> body) try {
  auto impl = std::make_unique<NamedThread::Impl>();
  impl->name = std::move(name);
  impl->body = std::move(body);
  pthread_t handle{};
  if (int e = create(*impl, handle, stack_size, true, run_detached); e != 0) return std::error_code(e, std::generic_category());
  // The thread owns it from here.
  (void)impl.release();
  return {};
} catch (const std::bad_alloc&) {
  return std::make_error_code(std::errc::not_enough_memory);
}

NamedThread::NamedThread(NamedThread&&) noexcept = default;
NamedThread& NamedThread::operator=(NamedThread&& o) noexcept {
  if (this != &o) {
    join();
    m_impl = std::move(o.m_impl);
  }
  return *this;
}

NamedThread::~NamedThread() { join(); }

void NamedThread::join() {
  if (!m_impl || !m_impl->joinable) return;
  ::pthread_join(m_impl->handle, nullptr);
  m_impl->joinable = false;
}

unsigned detail::make_thread_key(void (*destroy)(void*)) {
  pthread_key_t key{};
  // Only when the process has used up its keys, which it never comes near.
  if (::pthread_key_create(&key, destroy) != 0) std::abort();
  return static_cast<unsigned>(key);
}

bool detail::set_thread_value(unsigned key, void* value) { return ::pthread_setspecific(key, value) == 0; }

std::string current_thread_name() {
  char buf[64] = {};
  if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

namespace test {
void limit_thread_starts(std::optional<std::size_t> starts) {
  g_starts_left.store(starts ? static_cast<std::int64_t>(*starts) : -1);
}
void fail_thread_starts(std::size_t count) { g_failures_left.store(count); }
}  // namespace test

}  // namespace morvel::platform
