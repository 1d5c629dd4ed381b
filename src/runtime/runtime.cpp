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
#include <thread>

#include "platform/system_info.hpp"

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

// Never destroyed and its threads never joined: the process ends with the
// runtime still running, as the entry point ends it directly.
struct Workers {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};

  explicit Workers(std::size_t n) : context(static_cast<int>(n)) {
    for (std::size_t i = 0; i < n; ++i) std::thread([this] { context.run(); }).detach();
  }
};

Workers& workers() {
  static Workers* w = [] {
    g_started.store(true);
    return new Workers(worker_count());
  }();
  return *w;
}

class BlockingPool {
 public:
  void submit(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(task));
    if (m_idle > 0) m_cv.notify_one();
    // A woken thread still counts as idle until it takes a task, so idle
    // threads only cover as many queued tasks as there are of them; tasks
    // beyond that get a thread of their own (a task may block until others
    // have run).
    if (m_idle < m_queue.size() && m_threads < MAX_BLOCKING_THREADS) {
      ++m_threads;
      g_started.store(true);
      std::thread([this] { work(); }).detach();
    }
  }

 private:
  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (m_queue.empty()) {
        ++m_idle;
        bool woke = m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return !m_queue.empty(); });
        --m_idle;
        if (!woke) {
          --m_threads;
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
  std::deque<std::function<void()>> m_queue;
  std::size_t m_threads = 0;
  std::size_t m_idle = 0;
};

BlockingPool& blocking_pool() {
  static BlockingPool* p = new BlockingPool;
  return *p;
}

}  // namespace

void configure(std::size_t worker_threads) { g_worker_threads.store(std::max<std::size_t>(1, worker_threads)); }


asio::io_context& io_context() { return workers().context; }

void spawn(std::function<void()> task) { asio::post(workers().context, std::move(task)); }

void spawn_blocking(std::function<void()> task) { blocking_pool().submit(std::move(task)); }

bool started() { return g_started.load(); }

}  // namespace morvel::runtime
