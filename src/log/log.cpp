#include "log/log.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "log/dispatch.hpp"
#include "platform/thread.hpp"

namespace morvel::log {
namespace {

struct State {
  std::shared_mutex mutex;
  Filter filter;  // guarded by mutex
  Format format = Format::Message;
  std::shared_ptr<Sink> sink;
  // Read without the lock: the filter's ceiling lets rejected events leave
  // after one load, and the generation tells threads their cache is stale.
  std::atomic<int> ceiling{static_cast<int>(LevelFilter::Off)};
  std::atomic<bool> has_dynamic{false};
  std::atomic<std::uint64_t> generation{1};
};

// Never destroyed: events may come from other threads while the process ends.
State& state() {
  static State* s = new State;
  return *s;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Per-thread cache of the span-independent decision for each target.
struct DecisionCache {
  std::uint64_t generation = 0;
  std::unordered_map<std::string, LevelFilter, StringHash, std::equal_to<>> levels;
};

// The per-thread line buffer; a thread already formatting (an event logged
// while formatting another) gets a fresh one.
struct LineBuffer {
  std::string text;
  bool in_use = false;
};

// What each thread keeps: out of memory in a new thread's first event is an
// error of that event, never the end of the process.
struct ThreadLog {
  DecisionCache cache;
  std::vector<OpenSpan> spans;
  LineBuffer line;
};

DecisionCache& cache() { return platform::per_thread<ThreadLog>().cache; }

std::vector<OpenSpan>& span_stack() { return platform::per_thread<ThreadLog>().spans; }

std::uint64_t next_span_id() {
  thread_local std::uint64_t id = 0;
  return ++id;
}

std::vector<SpanView> span_views() {
  std::vector<SpanView> views;
  for (const auto& s : span_stack()) views.push_back(SpanView{s.name, s.target, s.level, s.fields});
  return views;
}

void publish(State& st) {
  st.ceiling.store(static_cast<int>(st.filter.ceiling()), std::memory_order_relaxed);
  st.has_dynamic.store(st.filter.has_dynamic(), std::memory_order_relaxed);
  st.generation.fetch_add(1, std::memory_order_release);
}

}  // namespace

Installation swap_installation(Installation next) {
  State& st = state();
  Installation prev;
  {
    std::unique_lock lock(st.mutex);
    prev.filter = std::exchange(st.filter, std::move(next.filter));
    prev.format = std::exchange(st.format, next.format);
    prev.sink = std::exchange(st.sink, std::move(next.sink));
    publish(st);
  }
  return prev;
}

void replace_filter(Filter filter) {
  State& st = state();
  std::unique_lock lock(st.mutex);
  st.filter = std::move(filter);
  publish(st);
}


bool enabled(Level level, std::string_view target) {
  State& st = state();
  if (static_cast<int>(level) > st.ceiling.load(std::memory_order_relaxed)) return false;
  DecisionCache& c = cache();
  std::uint64_t gen = st.generation.load(std::memory_order_acquire);
  if (c.generation != gen) {
    c.levels.clear();
    c.generation = gen;
  }
  LevelFilter static_level;
  if (auto it = c.levels.find(target); it != c.levels.end()) {
    static_level = it->second;
  } else {
    std::shared_lock lock(st.mutex);
    static_level = st.filter.static_level(target);
    // Only cache what was computed under the filter this generation names.
    if (st.generation.load(std::memory_order_acquire) == gen) c.levels.emplace(std::string(target), static_level);
  }
  if (passes(level, static_level)) return true;
  if (!st.has_dynamic.load(std::memory_order_relaxed)) return false;
  auto views = span_views();
  std::shared_lock lock(st.mutex);
  return st.filter.dynamic_enabled(level, target, views);
}

void write_event(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  State& st = state();
  std::shared_ptr<Sink> sink;
  Format format;
  std::vector<const OpenSpan*> shown;
  {
    std::shared_lock lock(st.mutex);
    if (!st.sink) return;
    sink = st.sink;
    format = st.format;
    if (format == Format::Diagnostic) {
      auto views = span_views();
      const auto& stack = span_stack();
      for (std::size_t i = 0; i < stack.size(); ++i)
        if (st.filter.enabled(stack[i].level, stack[i].target, std::span(views).first(i)))
          shown.push_back(&stack[i]);
    }
  }
  LineBuffer& own = platform::per_thread<ThreadLog>().line;
  LineBuffer fresh;
  LineBuffer& buf = own.in_use ? fresh : own;
  buf.in_use = true;
  buf.text.clear();
  if (format == Format::Message) {
    format_message(buf.text, level, message, fields);
  } else {
    format_diagnostic(buf.text, level, target, message, fields, shown, std::chrono::system_clock::now());
  }
  sink->write_line(buf.text);
  buf.text.clear();
  buf.in_use = false;
}

Span::Span(Level level, std::string_view target, std::string_view name, Fields fields) {
  State& st = state();
  // Without a logger, or when neither this span nor any span-narrowed
  // directive could ever show it, the span is not recorded at all.
  if (st.ceiling.load(std::memory_order_relaxed) < 0) return;
  if (!st.has_dynamic.load(std::memory_order_relaxed) && !enabled(level, target)) return;
  OpenSpan s;
  s.id = next_span_id();
  s.name = std::string(name);
  s.target = std::string(target);
  s.level = level;
  for (auto& [k, v] : fields) s.fields.emplace_back(std::string(k), std::move(v));
  m_id = s.id;
  span_stack().push_back(std::move(s));
}

Span::~Span() {
  if (m_id == 0) return;
  auto& stack = span_stack();
  // Normally the innermost; a span moved to a longer-lived owner may close
  // out of order.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->id == m_id) {
      stack.erase(std::next(it).base());
      return;
    }
  }
}

Span::Span(Span&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}

}  // namespace morvel::log
