/*
 * Implements the bar handle over a shared state guarded by a mutex. Every setter changes the state
 * under that lock, releases it, and only then asks the container to draw through request_draw,
 * which keeps the lock order the container relies on. Position changes feed a deque of samples,
 * and the rate is estimated over a sliding window of them. An optional ticker thread holds only a
 * weak reference and ticks the bar until it is stopped or finished, or until the state is
 * destroyed.
 */
#include "progress/bar.hpp"

#include <condition_variable>
#include <new>
#include <system_error>

#include "progress/detail.hpp"

namespace morvel::progress {

namespace detail {

namespace {
// Samples older than this are pruned, so the rate follows roughly the last five seconds.
constexpr auto RATE_WINDOW = std::chrono::seconds(5);
// At most one sample is kept per step, which bounds the deque to about fifty entries.
constexpr auto SAMPLE_STEP = std::chrono::milliseconds(100);
}  // namespace

BarState::~BarState() {
  if (!ticker.joinable()) return;
  ticker.request_stop();
  // The ticker may hold the last handle; it cannot wait for itself.
  if (ticker.get_id() == std::this_thread::get_id()) ticker.detach();
  else ticker.join();
}

// Computes the rate from the oldest sample kept. For example, a sample of 200 taken 2 s ago with a
// position of 700 now gives 250/s. With fewer than two samples, a span under 0.2 s, or a position
// moved back below the oldest sample, it uses the average since start instead.
double BarState::rate_locked(Clock::time_point now) const {
  if (samples.size() >= 2) {
    auto [t0, p0] = samples.front();
    auto span = std::chrono::duration<double>(now - t0).count();
    if (span > 0.2 && pos >= p0) return static_cast<double>(pos - p0) / span;
  }
  auto secs = std::chrono::duration<double>(now - start).count();
  return secs > 0 ? static_cast<double>(pos) / secs : 0.0;
}

void BarState::sample_locked(Clock::time_point now) {
  // Updates closer than SAMPLE_STEP are not recorded. Pruning always leaves two samples, so a rate
  // can still be taken after a long pause.
  if (!samples.empty() && now - samples.back().first < SAMPLE_STEP) return;
  samples.emplace_back(now, pos);
  while (samples.size() > 2 && now - samples.front().first > RATE_WINDOW) samples.pop_front();
}

std::string BarState::render_locked() const {
  auto now = Clock::now();
  RenderState s;
  s.prefix = prefix;
  s.message = message;
  s.pos = pos;
  s.len = len;
  // A finished bar shows the time frozen at finish rather than a running clock.
  s.elapsed = frozen_elapsed ? *frozen_elapsed : now - start;
  s.rate = rate_locked(now);
  s.tick = tick;
  s.finished = finished;
  return style.render(s);
}

// The container is read under the bar's lock, but drawing waits until that lock is released,
// because draw takes the container's lock and then each bar's.
void request_draw(const std::shared_ptr<BarState>& bar, bool force) {
  std::shared_ptr<DrawState> c;
  {
    std::lock_guard lk(bar->mutex);
    c = bar->container.lock();
  }
  if (c) c->draw(force);
}

}  // namespace detail

using detail::Clock;

ProgressBar::ProgressBar() : m_state(std::make_shared<detail::BarState>()) {}

ProgressBar::ProgressBar(std::uint64_t length) : ProgressBar() { m_state->len = length; }

void ProgressBar::set_style(ProgressStyle style) {
  {
    std::lock_guard lk(m_state->mutex);
    m_state->style = std::move(style);
  }
  detail::request_draw(m_state, false);
}

void ProgressBar::set_prefix(std::string prefix) {
  {
    std::lock_guard lk(m_state->mutex);
    m_state->prefix = std::move(prefix);
  }
  detail::request_draw(m_state, false);
}

void ProgressBar::set_message(std::string message) {
  {
    std::lock_guard lk(m_state->mutex);
    m_state->message = std::move(message);
  }
  detail::request_draw(m_state, false);
}

void ProgressBar::set_length(std::uint64_t length) {
  {
    std::lock_guard lk(m_state->mutex);
    m_state->len = length;
  }
  detail::request_draw(m_state, false);
}

void ProgressBar::set_position(std::uint64_t pos) {
  {
    std::lock_guard lk(m_state->mutex);
    // A finished bar ignores position changes, so a late update cannot alter its final line.
    if (m_state->finished) return;
    m_state->pos = pos;
    m_state->sample_locked(Clock::now());
  }
  detail::request_draw(m_state, false);
}

void ProgressBar::inc(std::uint64_t delta) {
  {
    std::lock_guard lk(m_state->mutex);
    if (m_state->finished) return;
    m_state->pos += delta;
    m_state->sample_locked(Clock::now());
  }
  detail::request_draw(m_state, false);
}

void ProgressBar::reset() {
  {
    std::lock_guard lk(m_state->mutex);
    m_state->pos = 0;
    m_state->start = Clock::now();
    m_state->frozen_elapsed.reset();
    m_state->samples.clear();
    m_state->finished = false;
  }
  detail::request_draw(m_state, false);
}

void ProgressBar::tick() {
  {
    std::lock_guard lk(m_state->mutex);
    if (m_state->finished) return;
    ++m_state->tick;
  }
  // Forcing the draw past the frame limit lets every tick show.
  detail::request_draw(m_state, true);
}

void ProgressBar::enable_steady_tick(std::chrono::milliseconds interval) {
  // Any earlier ticker is stopped, and joined unless this is that ticker, before a new one starts.
  disable_steady_tick();
  std::weak_ptr<detail::BarState> weak = m_state;
  auto body = [weak, interval](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (true) {
      {
        std::unique_lock lk(m);
        // This is a stop-aware sleep: the predicate never holds, so only the timeout or a stop
        // request ends it.
        cv.wait_for(lk, stop, interval, [] { return false; });
      }
      if (stop.stop_requested()) return;
      // The strong reference lasts one tick only. If it was the last one, ~BarState runs on this
      // thread and detaches it.
      std::shared_ptr<detail::BarState> s = weak.lock();
      if (!s) return;
      ProgressBar bar(s);
      if (bar.is_finished()) return;
      try {
        bar.tick();
      } catch (const std::bad_alloc&) {
        // Out of memory: the spinner stands still from here.
        return;
      }
    }
  };
  std::jthread t;
  try {
    t = std::jthread(std::move(body));
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): the spinner stands still, the
    // bar is still drawn when it changes.
    return;
  } catch (const std::bad_alloc&) {
    return;
  }
  // The thread is stored under the lock because finish and disable_steady_tick take it out under
  // the same lock.
  std::lock_guard lk(m_state->mutex);
  m_state->ticker = std::move(t);
}

void ProgressBar::disable_steady_tick() {
  std::jthread old;
  {
    std::lock_guard lk(m_state->mutex);
    old = std::move(m_state->ticker);
  }
  if (!old.joinable()) return;
  // Leaving scope joins old unless it was detached, so from another thread this returns only after
  // the ticker ends.
  old.request_stop();
  // Called from the ticker itself (through a handle it holds): let it end.
  if (old.get_id() == std::this_thread::get_id()) old.detach();
}

void ProgressBar::finish() {
  std::jthread ticker;
  {
    std::lock_guard lk(m_state->mutex);
    // The position is raised to a known length but never lowered: a length of 100 with position
    // 120 stays at 120.
    if (m_state->len) m_state->pos = std::max(m_state->pos, *m_state->len);
    // Only the first finish freezes the time, so repeating finish keeps it.
    if (!m_state->finished) m_state->frozen_elapsed = Clock::now() - m_state->start;
    m_state->finished = true;
    // The ticker is stopped after the lock is released, because the ticker takes this lock itself
    // in is_finished and tick. The local's destructor then joins it.
    ticker = std::move(m_state->ticker);
  }
  if (ticker.joinable()) {
    ticker.request_stop();
    if (ticker.get_id() == std::this_thread::get_id()) ticker.detach();
  }
  detail::request_draw(m_state, true);
}

std::uint64_t ProgressBar::position() const {
  std::lock_guard lk(m_state->mutex);
  return m_state->pos;
}

std::optional<std::uint64_t> ProgressBar::length() const {
  std::lock_guard lk(m_state->mutex);
  return m_state->len;
}

bool ProgressBar::is_finished() const {
  std::lock_guard lk(m_state->mutex);
  return m_state->finished;
}

std::string ProgressBar::message() const {
  std::lock_guard lk(m_state->mutex);
  return m_state->message;
}

std::string ProgressBar::prefix() const {
  std::lock_guard lk(m_state->mutex);
  return m_state->prefix;
}

std::chrono::nanoseconds ProgressBar::elapsed() const {
  std::lock_guard lk(m_state->mutex);
  auto d = m_state->frozen_elapsed ? *m_state->frozen_elapsed : Clock::now() - m_state->start;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

std::string ProgressBar::render() const {
  std::lock_guard lk(m_state->mutex);
  return m_state->render_locked();
}

}  // namespace morvel::progress
