#include "diskio/threaded.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "diskio/ops.hpp"
#include "log/log.hpp"

namespace morvel::diskio {

namespace {
constexpr std::string_view THREADED_TARGET = "morvel::diskio::threaded";
}

ThreadedExecutor::ThreadedExecutor(std::size_t threads, std::uint64_t ram_budget)
    : m_ram_budget(ram_budget), m_max_threads(std::clamp<std::size_t>(threads, 1, MAX_THREADS)) {
  std::uint64_t primed = 0;
  for (std::size_t i = 0; i < m_buckets.size(); ++i) {
    BufferBucket& b = m_buckets[i];
    b.size = BUCKET_SIZES[i];
    b.pool = std::make_shared<BufferPool>(b.size);
    b.pool->give_back(b.pool->take());
    b.high_water = b.size;
    primed += b.size;
  }
  if (primed >= m_ram_budget) contract_violation(fmt::format("budget {} below the primed buffers {}", m_ram_budget, primed));
  m_threads.reserve(m_max_threads);
  make_room(0);
  (void)start_worker();
}

bool ThreadedExecutor::start_worker() {
  {
    std::lock_guard lk(m_jobs_mutex);
    ++m_starting;
  }
  auto t = platform::NamedThread::start("CloseHandle", STACK_SIZE, [this] { worker(); });
  if (!t) {
    {
      std::lock_guard lk(m_jobs_mutex);
      --m_starting;
    }
    log::debug(THREADED_TARGET, "could not start an I/O thread ({} running): {}", m_threads.size(), t.error().message());
    return false;
  }
  m_threads.push_back(std::move(*t));
  return true;
}

bool ThreadedExecutor::Slots::push(Message&& m) noexcept {
  if (m_count == m_slots.size()) return false;
  m_slots[(m_head + m_count) % m_slots.size()] = std::move(m);
  ++m_count;
  return true;
}

ThreadedExecutor::Message ThreadedExecutor::Slots::pop() noexcept {
  Message m = std::move(m_slots[m_head]);
  m_slots[m_head] = Message{};
  m_head = (m_head + 1) % m_slots.size();
  --m_count;
  return m;
}

void ThreadedExecutor::Slots::grow(std::size_t room) {
  if (room <= m_slots.size()) return;
  std::vector<Message> bigger(room);
  for (std::size_t i = 0; i < m_count; ++i) bigger[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
  m_slots.swap(bigger);
  m_head = 0;
}

void ThreadedExecutor::make_room(std::size_t extra) {
  // Each item not yet received, each lent buffer (a chunk's completion) and
  // the end marker may still need a slot.
  std::size_t lent = 0;
  for (const auto& b : m_buckets) lent += static_cast<std::size_t>(b.in_use / b.size);
  std::size_t need = m_outstanding + lent + 1 + extra;
  std::lock_guard lk(m_done_mutex);
  if (m_done.room() < need) m_done.grow(std::max(need, 2 * m_done.room()));
}

ThreadedExecutor::~ThreadedExecutor() {
  (void)join();
  {
    std::lock_guard lk(m_jobs_mutex);
    m_stop = true;
  }
  m_jobs_cv.notify_all();
  for (auto& t : m_threads) t.join();
}

template <class Ready>
bool ThreadedExecutor::spin_until(Ready ready) {
  auto until = Clock::now() + SPIN;
  while (true) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (Clock::now() >= until) return ready();
  }
}

std::size_t ThreadedExecutor::bucket_for(std::size_t n) {
  for (std::size_t i = 0; i < BUCKET_SIZES.size(); ++i)
    if (n <= BUCKET_SIZES[i]) return i;
  contract_violation(fmt::format("capacity <= pool.size: {} > {}", n, BUCKET_SIZES.back()));
}

void ThreadedExecutor::worker() {
  std::unique_lock lk(m_jobs_mutex);
  --m_starting;
  while (true) {
    if (m_jobs.empty()) {
      if (m_stop) return;
      // One watcher is enough to catch the next job; the others sleep.
      if (m_spinning > 0) {
        ++m_sleeping;
        m_jobs_cv.wait(lk, [&] { return m_stop || !m_jobs.empty(); });
        --m_sleeping;
        continue;
      }
      ++m_spinning;
      lk.unlock();
      spin_until([&] { return m_queued.load(std::memory_order_relaxed) > 0 || m_stop.load(std::memory_order_relaxed); });
      lk.lock();
      --m_spinning;
      if (m_jobs.empty() && !m_stop) {
        ++m_sleeping;
        m_jobs_cv.wait(lk, [&] { return m_stop || !m_jobs.empty(); });
        --m_sleeping;
      }
      continue;
    }
    IoItem item = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_queued.store(m_jobs.size(), std::memory_order_relaxed);
    ++m_running;
    bool streams = std::holds_alternative<ChunkedFileKind>(item.kind);
    if (streams) ++m_streaming;
    lk.unlock();

    try {
      perform(item);
    } catch (const std::bad_alloc&) {
      if (auto* f = std::get_if<FileKind>(&item.kind)) f->buffer.release();
      if (auto* c = std::get_if<ChunkedFileKind>(&item.kind); c && c->source) c->source->close_receiver();
      item.result = std::unexpected(IoError::from_errno(ENOMEM));
    }
    item.mark_finished();
    m_in_flight.fetch_sub(1);
    send(Message{false, IoCompletion(std::move(item))});

    lk.lock();
    --m_running;
    if (streams) --m_streaming;
    if (m_running == 0 && m_jobs.empty()) m_idle_cv.notify_all();
  }
}

void ThreadedExecutor::perform(IoItem& item) {
  if (std::holds_alternative<DirectoryKind>(item.kind)) {
    item.result = perform_dir(item.full_path, item.mode);
  } else if (auto* f = std::get_if<FileKind>(&item.kind)) {
    item.result = write_whole_file(item.full_path, f->buffer.data(), item.mode);
    // Back to its pool before the client hears of it, so the client's
    // accounting never counts storage as free that is still held here.
    f->buffer.release();
  } else {
    auto& source = std::get<ChunkedFileKind>(item.kind).source;
    if (!source) contract_violation("a chunked file without its chunk stream reached the threaded executor");
    item.result = write_chunked_file(
        item.full_path, [&] { return source->receive(); }, item.mode,
        [this](std::uint64_t len, std::optional<std::size_t> bucket) {
          send(Message{false, IoCompletion(ChunkWritten{len, bucket})});
        });
    // Chunks still queued (after a failed write) go back to their pools
    // and later ones are refused, which the client reports as a failure.
    source->close_receiver();
  }
}

void ThreadedExecutor::send(Message m) noexcept {
  {
    std::lock_guard lk(m_done_mutex);
    if (!m_done.push(std::move(m))) {
      // Only a chunk in a buffer this executor did not lend gets here.
      try {
        m_done.grow(2 * m_done.room() + 1);
      } catch (const std::bad_alloc&) {
        contract_violation("no room for a completion: out of memory");
      }
      (void)m_done.push(std::move(m));
    }
    m_done_count.store(m_done.size(), std::memory_order_release);
  }
  m_done_cv.notify_one();
}

ThreadedExecutor::Message ThreadedExecutor::receive() {
  spin_until([&] { return m_done_count.load(std::memory_order_acquire) > 0; });
  std::unique_lock lk(m_done_mutex);
  m_done_cv.wait(lk, [&] { return m_done.size() > 0; });
  Message m = m_done.pop();
  m_done_count.store(m_done.size(), std::memory_order_relaxed);
  return m;
}

std::optional<ThreadedExecutor::Message> ThreadedExecutor::try_receive() {
  if (m_done_count.load(std::memory_order_acquire) == 0) return std::nullopt;
  std::lock_guard lk(m_done_mutex);
  if (m_done.size() == 0) return std::nullopt;
  Message m = m_done.pop();
  m_done_count.store(m_done.size(), std::memory_order_relaxed);
  return m;
}

IoCompletion ThreadedExecutor::account(IoCompletion c) {
  auto give_back = [&](std::size_t b) {
    BufferBucket& bucket = m_buckets[b];
    if (bucket.in_use < bucket.size) contract_violation("a buffer was accounted back twice");
    bucket.in_use -= bucket.size;
  };
  if (auto* chunk = std::get_if<ChunkWritten>(&c)) {
    if (chunk->bucket) give_back(*chunk->bucket);
  } else {
    auto& item = std::get<IoItem>(c);
    --m_outstanding;
    if (auto* f = std::get_if<FileKind>(&item.kind); f && f->buffer.bucket()) give_back(*f->buffer.bucket());
  }
  return c;
}

std::vector<IoCompletion> ThreadedExecutor::dispatch(IoItem item) {
  if (m_threads.empty()) contract_violation("the threaded writer has no worker");
  std::vector<IoCompletion> out;
  make_room(1);
  bool wake = false;
  bool grow = false;
  while (true) {
    {
      std::lock_guard lk(m_jobs_mutex);
      if (m_jobs.size() < MAX_QUEUED) {
        // Queued first: should that fail for want of memory, nothing changed.
        m_jobs.push_back(std::move(item));
        m_in_flight.fetch_add(1);
        ++m_outstanding;
        m_queued.store(m_jobs.size(), std::memory_order_relaxed);
        // A sleeper is only woken when nobody awake will take the job soon:
        // no worker watches the queue and either none is busy with a job
        // that ends on its own (a chunked file waits for this thread) or
        // the queue is full. Otherwise the busy workers take it when done.
        wake = m_sleeping > 0 && m_jobs.size() > m_spinning &&
               (m_running == m_streaming || m_jobs.size() >= MAX_QUEUED);
        // More jobs wait than workers are free to take them (a worker just
        // started counts as free): another one helps, within the bound.
        grow = m_jobs.size() > m_sleeping + m_spinning + m_starting && m_threads.size() < m_max_threads;
        break;
      }
    }
    Message m = receive();
    if (m.completion) out.push_back(account(std::move(*m.completion)));
  }
  if (wake) m_jobs_cv.notify_one();
  // Without a new worker the queued job waits for a busy one.
  if (grow) (void)start_worker();
  return out;
}

std::vector<IoCompletion> ThreadedExecutor::completed() {
  std::vector<IoCompletion> out;
  while (auto m = try_receive())
    if (m->completion) out.push_back(account(std::move(*m->completion)));
  return out;
}

std::vector<IoCompletion> ThreadedExecutor::wait_completed() {
  std::vector<IoCompletion> out = completed();
  while (out.empty() && m_outstanding > 0) {
    Message m = receive();
    if (m.completion) out.push_back(account(std::move(*m.completion)));
  }
  auto more = completed();
  for (auto& c : more) out.push_back(std::move(c));
  return out;
}

std::vector<IoCompletion> ThreadedExecutor::join() {
  std::int64_t n = m_in_flight.load();
  if (n > 50) log::debug(THREADED_TARGET, "{} deferred IO operations", n);
  if (n < 0 || n >= 32767) contract_violation(fmt::format("assertion failed: 32767 > prev_files ({})", n));
  {
    // Woken by every job's end; no polling.
    std::unique_lock lk(m_jobs_mutex);
    m_idle_cv.wait(lk, [&] { return m_jobs.empty() && m_running == 0; });
  }
  make_room(0);
  send(Message{true, std::nullopt});
  std::vector<IoCompletion> out;
  while (true) {
    Message m = receive();
    if (m.end_marker) break;
    if (m.completion) out.push_back(account(std::move(*m.completion)));
  }
  return out;
}

IoBuffer ThreadedExecutor::take_buffer(std::size_t capacity) {
  std::size_t b = bucket_for(capacity);
  BufferBucket& bucket = m_buckets[b];
  // Room for the completion of the chunk this buffer may become.
  make_room(1);
  IoBuffer lent = IoBuffer::pooled(bucket.pool, b);
  if (bucket.in_use == bucket.high_water) bucket.high_water += bucket.size;
  bucket.in_use += bucket.size;
  return lent;
}

bool ThreadedExecutor::buffer_available(std::size_t len) {
  const BufferBucket& bucket = m_buckets[bucket_for(len)];
  if (bucket.in_use < bucket.high_water) return true;
  std::uint64_t total = 0;
  for (const auto& b : m_buckets) total += b.high_water;
  return bucket.size + total < m_ram_budget;
}

}  // namespace morvel::diskio
