#include "runtime/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "errors/out_of_memory.hpp"
#include "platform/system_info.hpp"
#include "platform/thread.hpp"

namespace morvel::runtime {
namespace {

// 0: not configured, one worker per processor (at most 8), counted when the
// workers start.
std::atomic<std::size_t> g_worker_threads{0};

std::size_t worker_count() {
  if (std::size_t n = g_worker_threads.load()) return n;
  return std::clamp<std::size_t>(platform::processor_count(), 1, 8);
}
std::atomic<bool> g_started{false};

Error no_thread(std::string_view pool, const std::error_code& ec) {
  return Error::from(IoError::from(ec)).context(fmt::format("could not start a thread for {}", pool));
}

// Never destroyed and its threads never joined: the process ends with the
// runtime still running, as the entry point ends it directly. A worker is
// started with each task until the configured count runs.
class Workers {
 public:
  Result<void> post(std::function<void()> task) {
    {
      std::lock_guard lock(m_mutex);
      if (m_limit == 0) m_limit = std::clamp<std::size_t>(worker_count(), 1, MAX_WORKER_THREADS);
      if (m_threads < m_limit) {
        g_started.store(true);
        if (auto ec = platform::start_detached_thread("morvel-worker", 0, [this] { m_context.run(); }); !ec) ++m_threads;
        else if (m_threads == 0) return std::unexpected(no_thread("the I/O workers", ec));
      }
    }
    asio::post(m_context, std::move(task));
    return {};
  }

 private:
  std::mutex m_mutex;
  std::size_t m_threads = 0;
  std::size_t m_limit = 0;  // counted at the first task
  asio::io_context m_context;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard{m_context.get_executor()};
};

Workers& workers() {
  static Workers* w = new Workers;
  return *w;
}

class BlockingPool {
 public:
  Result<void> submit(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(task));
    // A woken thread still counts as idle until it takes a task, so idle
    // threads only cover as many queued tasks as there are of them; tasks
    // beyond that get a thread of their own (a task may block until others
    // have run).
    if (m_idle < m_queue.size() && m_threads < MAX_BLOCKING_THREADS) {
      g_started.store(true);
      if (auto ec = platform::start_detached_thread("morvel-blocking", 0, [this] { work(); }); !ec) {
        ++m_threads;
      } else if (m_threads == 0) {
        // Nobody would ever run it. It goes (with what it holds) once the
        // pool is unlocked.
        auto refused = std::move(m_queue.back());
        m_queue.pop_back();
        lock.unlock();
        refused = nullptr;
        return std::unexpected(no_thread("blocking work", ec));
      }
    }
    if (m_idle > 0) m_cv.notify_one();
    return {};
  }

  std::size_t threads() {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }

  std::size_t idle() {
    std::lock_guard lock(m_mutex);
    return m_idle;
  }

  void retire_idle() {
    std::unique_lock lock(m_mutex);
    ++m_retiring;
    m_cv.notify_all();
    m_gone_cv.wait(lock, [this] { return m_idle == 0; });
    --m_retiring;
  }

 private:
  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (m_queue.empty()) {
        ++m_idle;
        bool woke = m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return !m_queue.empty() || m_retiring > 0; });
        --m_idle;
        if (!woke || m_queue.empty()) {
          --m_threads;
          m_gone_cv.notify_all();
          return;
        }
      }
      auto task = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::condition_variable m_gone_cv;
  std::deque<std::function<void()>> m_queue;
  std::size_t m_threads = 0;
  std::size_t m_idle = 0;
  std::size_t m_retiring = 0;
};

BlockingPool& blocking_pool() {
  static BlockingPool* p = new BlockingPool;
  return *p;
}

}  // namespace

void configure(std::size_t worker_threads) {
  g_worker_threads.store(std::clamp<std::size_t>(worker_threads, 1, MAX_WORKER_THREADS));
}

// Queueing a task allocates: memory that runs out refuses it, as a missing
// thread does.
Result<void> spawn(std::function<void()> task) {
  return catch_out_of_memory("queueing a task", [&] { return workers().post(std::move(task)); });
}

Result<void> spawn_blocking(std::function<void()> task) {
  return catch_out_of_memory("queueing blocking work", [&] { return blocking_pool().submit(std::move(task)); });
}

bool started() { return g_started.load(); }

namespace test {
void retire_idle_blocking_threads() { blocking_pool().retire_idle(); }
std::size_t blocking_threads() { return blocking_pool().threads(); }
std::size_t idle_blocking_threads() { return blocking_pool().idle(); }
}  // namespace test

}  // namespace morvel::runtime
