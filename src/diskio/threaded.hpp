#pragma once
// The parallel executor: items run on a pool of worker threads named
// "CloseHandle" (1 MiB stacks) while the client keeps reading the archive.
// Three bounds keep the work in progress in check:
//   - at most 5 items wait in the pool's queue; beyond that, submitting
//     first collects a completion (the client becomes a consumer);
//   - write buffers are lent from five size classes (4 KiB, 8 KiB, 1 MiB,
//     8 MiB, 16 MiB), and a class only grows while the total ever
//     allocated stays below the memory budget;
//   - `join` waits until no item is in flight.
// Workers start as the work needs them: one with the writer (which is made
// for an unpack), another whenever more items wait than workers are free,
// up to the count asked for and never more than MAX_THREADS, whatever a
// user sets. A worker that cannot be started (a process limit) leaves the
// work to the workers there are; a writer that gets none at all is not
// used (`choose_executor` writes on the calling thread instead).
// Only the client thread calls the executor and does the accounting; the
// workers only give storage back to the pools, which any thread may do.
//
// A worker never allocates after it has taken a job, so memory that runs
// out cannot stop it from reporting: the completion queue always has a
// slot for every completion that may still come (the client makes room
// before it hands out work or a buffer), a pool has room for every array
// it lent, and a failed allocation while performing an item becomes that
// item's error.

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "diskio/executor.hpp"
#include "platform/thread.hpp"

namespace morvel::diskio {

struct BufferBucket {
  std::size_t size = 0;
  std::shared_ptr<BufferPool> pool;
  std::uint64_t high_water = 0;  // bytes ever allocated in this class
  std::uint64_t in_use = 0;      // bytes lent and not yet accounted back
};

class ThreadedExecutor final : public Executor {
 public:
  static constexpr std::array<std::size_t, 5> BUCKET_SIZES = {4096, 8192, 1048576, 8388608, 16777216};
  static constexpr std::size_t MAX_QUEUED = 5;
  static constexpr std::size_t STACK_SIZE = 1048576;
  // Past a few dozen writers the disk, not the thread count, sets the pace;
  // the bound keeps a huge MORVEL_IO_THREADS from exhausting the system's
  // process table (several archives unpack at once, each with its writer).
  static constexpr std::size_t MAX_THREADS = 32;

  // Starts the first worker at once; `thread_count()` is 0 when the system
  // had none to give.
  ThreadedExecutor(std::size_t threads, std::uint64_t ram_budget);
  ~ThreadedExecutor() override;

  std::vector<IoCompletion> dispatch(IoItem item) override;
  std::vector<IoCompletion> join() override;
  std::vector<IoCompletion> completed() override;
  std::vector<IoCompletion> wait_completed() override;
  ChunkedFileState chunked_file_state() override { return ThreadedChunked{}; }
  IoBuffer take_buffer(std::size_t capacity) override;
  bool buffer_available(std::size_t len) override;

  // For tests.
  const std::array<BufferBucket, 5>& buckets() const { return m_buckets; }
  std::size_t thread_count() const { return m_threads.size(); }

 private:
  struct Message {
    bool end_marker = false;
    std::optional<IoCompletion> completion;
  };
  // A queue of fixed room: pushing never allocates; only the client grows it.
  class Slots {
   public:
    // False when full.
    bool push(Message&& m) noexcept;
    Message pop() noexcept;
    std::size_t size() const { return m_count; }
    std::size_t room() const { return m_slots.size(); }
    void grow(std::size_t room);

   private:
    std::vector<Message> m_slots;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
  };
  void worker();
  // Starts one more worker; false when the system has none to give.
  bool start_worker();
  void perform(IoItem& item);
  // Makes room in the completion queue for every completion that may still
  // come, and `extra` more; may throw std::bad_alloc (on the client thread).
  void make_room(std::size_t extra);
  void send(Message m) noexcept;
  Message receive();
  std::optional<Message> try_receive();
  // Returns the completion after accounting for its buffer.
  IoCompletion account(IoCompletion c);
  static std::size_t bucket_for(std::size_t n);

  // Waits up to SPIN for `ready` to hold before the caller blocks: waking a
  // sleeping thread costs tens of microseconds on a virtual machine, about
  // as much as a small file's whole write.
  static constexpr std::chrono::microseconds SPIN{50};
  template <class Ready>
  static bool spin_until(Ready ready);

  // The job queue. An idle worker watches the queue for a moment when no
  // other does (`m_spinning`), then sleeps (`m_sleeping`); a submission only
  // wakes a sleeper when the workers awake will not get to it (`dispatch`).
  std::mutex m_jobs_mutex;
  std::condition_variable m_jobs_cv;   // a job arrived, or stop
  std::condition_variable m_idle_cv;   // a job ended
  std::deque<IoItem> m_jobs;
  std::atomic<std::size_t> m_queued{0};  // m_jobs.size(), readable without the lock
  std::size_t m_running = 0;
  std::size_t m_streaming = 0;  // running jobs that wait on a chunk stream
  std::size_t m_spinning = 0;
  std::size_t m_sleeping = 0;
  std::size_t m_starting = 0;  // started workers that have not looked at the queue yet
  std::atomic<bool> m_stop{false};

  // The completion channel.
  std::mutex m_done_mutex;
  std::condition_variable m_done_cv;
  Slots m_done;
  std::atomic<std::size_t> m_done_count{0};  // m_done.size()

  std::atomic<std::int64_t> m_in_flight{0};
  // Items submitted whose completion the client has not received yet.
  std::size_t m_outstanding = 0;
  std::array<BufferBucket, 5> m_buckets;
  std::uint64_t m_ram_budget;
  std::size_t m_max_threads;
  // Touched only by the client thread (and the destructor).
  std::vector<platform::NamedThread> m_threads;
};

}  // namespace morvel::diskio
