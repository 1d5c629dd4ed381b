/*
 * Builds the two console line shapes for log events: a short message line led by a styled level
 * word, and a diagnostic line of timestamp, padded level, enclosing span names, target, message,
 * fields and span fields. Both shapes pass the message and event fields through append_fields,
 * which escapes control characters but keeps line breaks. Styles come from per-level switch
 * tables. Every function appends to a caller-owned string, and each finished line ends in a
 * newline.
 */
#include "log/format.hpp"

#include "errors/text.hpp"

#include <ctime>

#include "process/terminal.hpp"

namespace morvel::log {
namespace {

using term::Color;
using term::Style;

// Every level is bold; Info gets no colour, so its word is only bold.
Style message_style(Level level) {
  switch (level) {
    case Level::Error: return Style{Color::Red, true};
    case Level::Warn: return Style{Color::Yellow, true};
    case Level::Info: return Style{std::nullopt, true};
    case Level::Debug: return Style{Color::Magenta, true};
    case Level::Trace: return Style{Color::Blue, true};
  }
  // The switch covers all five enumerators, so this is reached only by a value outside them.
  return {};
}

Style diagnostic_style(Level level) {
  switch (level) {
    case Level::Error: return Style{Color::Red};
    case Level::Warn: return Style{Color::Yellow};
    case Level::Info: return Style{Color::Green};
    case Level::Debug: return Style{Color::Blue};
    case Level::Trace: return Style{Color::Magenta};
  }
  return {};
}

// Padded to five characters so whatever follows lines up: "WARN" and "INFO" get a leading blank.
std::string_view padded_level(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}

// The message first, then name=value pairs, single blanks between.
void append_fields(std::string& out, std::string_view message, const Fields& fields) {
  // Stays true when the message is empty, so the first field is not preceded by a blank.
  bool first = true;
  // Messages carry names, paths and values from files and the environment;
  // none of their control characters may reach the terminal as such.
  if (!message.empty()) {
    out.append(text::escape_controls(message, text::KeepLineBreaks::Yes));
    first = false;
  }
  for (const auto& [name, value] : fields) {
    if (!first) out += ' ';
    first = false;
    out.append(name).append("=").append(text::escape_controls(value, text::KeepLineBreaks::Yes));
  }
}

}  // namespace

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "";
}

void format_message(std::string& out, Level level, std::string_view message, const Fields& fields) {
  out += message_style(level).prefix();
  out += level_word(level);
  out += ':';
  // The reset comes before the blank, so only the level word and its colon carry the style.
  out += term::RESET;
  out += ' ';
  append_fields(out, message, fields);
  out += '\n';
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Splits into whole seconds and a non-negative remainder; for a time one microsecond before the
  // epoch, us = -1 gives secs 0 and micros -1, corrected below to secs -1 and micros 999999.
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
  long micros = static_cast<long>(us % 1'000'000);
  if (micros < 0) {
    micros += 1'000'000;
    --secs;
  }
  std::tm tm{};
  // When gmtime_r cannot convert the seconds, the same placeholder as an unreadable clock is
  // returned.
  if (!::gmtime_r(&secs, &tm)) return "<unknown time>";
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

void format_diagnostic(std::string& out, Level level, std::string_view target, std::string_view message,
                       const Fields& fields, std::span<const OpenSpan* const> spans,
                       std::optional<std::chrono::system_clock::time_point> now) {
  Style dim{std::nullopt, false, true};
  Style bold{std::nullopt, true};
  out += dim.paint(now ? format_utc_timestamp(*now) : "<unknown time>");
  out += ' ';
  out += diagnostic_style(level).paint(padded_level(level));
  out += ' ';
  // Each span shown adds its name and a colon, in the order given, before the target.
  for (const OpenSpan* s : spans) {
    out += bold.paint(s->name);
    out += ':';
  }
  if (!spans.empty()) out += ' ';
  out += dim.paint(std::string(target) + ":");
  out += ' ';
  // Span fields get a separating blank only if the message or event fields already wrote
  // something; with an empty message and no fields, the first span field follows the target's ": "
  // directly.
  std::size_t before = out.size();
  append_fields(out, message, fields);
  for (const OpenSpan* s : spans) {
    for (const auto& [name, value] : s->fields) {
      if (out.size() > before) out += ' ';
      out.append(name).append("=").append(value);
    }
  }
  out += '\n';
}

}  // namespace morvel::log
