#pragma once
// Diagnostic logging: levelled events addressed to a target ("morvel::utils"),
// filtered by the console filter before anything is formatted, and spans that
// group the events of one piece of work (and time it when tracing is on).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace morvel::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// A named value attached to an event or a span.
using Field = std::pair<std::string_view, std::string>;
using Fields = std::vector<Field>;

// Whether an event of `level` for `target` would be written anywhere.
bool enabled(Level level, std::string_view target);

// Writes one event that has passed the filter (callers normally use the
// helpers below, which check `enabled` first).
void write_event(Level level, std::string_view target, std::string_view message, const Fields& fields);

// An event with fields; the message and fields are only written when enabled.
inline void event(Level level, std::string_view target, std::string_view message, Fields fields = {}) {
  if (enabled(level, target)) write_event(level, target, message, fields);
}

template <class... A>
void emit(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level, target)) return;
  write_event(level, target, fmt::format(f, std::forward<A>(args)...), {});
}

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(Level::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(Level::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  emit(Level::Trace, target, f, std::forward<A>(args)...);
}

// A span: opened on construction, closed on destruction, on the calling
// thread. Spans are never printed by themselves: in the diagnostic format
// the names of the spans around an event (those that pass the filter) prefix
// its line, and their fields follow it.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name, Fields fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  Span(Span&& other) noexcept;
  Span& operator=(Span&&) = delete;

 private:
  std::uint64_t m_id = 0;  // 0: not recorded
};

}  // namespace morvel::log
