#pragma once
// Filter directives: which events reach the console.
//
// A directive is a level alone ("info": every target), or a target and a
// level joined by '=' ("morvel=INFO"), or a target alone (every level of that
// target). A target may be narrowed to events inside a span, optionally with
// a field value: "morvel[install{toolchain=stable}]=debug". A directive's
// target matches every event target that begins with it, so "morvel" covers
// "morvel_init" and "morvel::dist" alike. Level names ignore case; 0 to 5
// stand for off, error, warn, info, debug and trace.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace morvel::log {

// The most verbose level a filter lets through; Off lets nothing through.
enum class LevelFilter : int { Off = -1, Error = 0, Warn, Info, Debug, Trace };

inline bool passes(Level level, LevelFilter f) { return static_cast<int>(level) <= static_cast<int>(f); }

struct FieldMatch {
  std::string name;
  std::optional<std::string> value;  // none: the field only has to exist
};

struct Directive {
  std::optional<std::string> target;  // none: every target
  std::optional<std::string> span;    // events inside a span of this name
  std::vector<FieldMatch> fields;     // ... whose fields match these
  LevelFilter level = LevelFilter::Trace;

  bool is_dynamic() const { return span.has_value() || !fields.empty(); }
};

std::expected<Directive, std::string> parse_directive(std::string_view text);
std::expected<LevelFilter, std::string> parse_level_filter(std::string_view text);

// What a filter needs to know of an open span.
struct SpanView {
  std::string_view name;
  std::string_view target;
  Level level;
  std::span<const std::pair<std::string, std::string>> fields;
};

class Filter {
 public:
  Filter() = default;
  explicit Filter(std::vector<Directive> directives);

  // Every comma-separated directive must parse.
  static std::expected<Filter, std::string> parse(std::string_view text);

  struct Lenient;
  // Bad pieces are dropped and reported; with no usable piece left, every
  // target passes at `fallback`.
  static Lenient parse_lenient(std::string_view text, LevelFilter fallback = LevelFilter::Info);

  // The level the span-independent directives allow for `target`.
  LevelFilter static_level(std::string_view target) const;
  // Whether a span-narrowed directive lets the event through, given the spans
  // open around it (outermost first).
  bool dynamic_enabled(Level level, std::string_view target, std::span<const SpanView> spans) const;
  bool enabled(Level level, std::string_view target, std::span<const SpanView> spans = {}) const {
    return passes(level, static_level(target)) || (has_dynamic() && dynamic_enabled(level, target, spans));
  }
  // The most verbose level any directive allows.
  LevelFilter ceiling() const { return m_ceiling; }
  bool has_dynamic() const { return !m_dynamic.empty(); }
  const std::vector<Directive>& directives() const { return m_all; }

 private:
  std::vector<Directive> m_all;
  std::vector<Directive> m_static;
  std::vector<Directive> m_dynamic;
  LevelFilter m_ceiling = LevelFilter::Off;
};

struct Filter::Lenient {
  Filter filter;
  std::vector<std::string> ignored;  // "ignoring `piece`: reason", one per bad piece
};

}  // namespace morvel::log
