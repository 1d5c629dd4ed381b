#pragma once
// The console logger: every message for the user is a log event written to
// standard error through the terminal writer. Without MORVEL_LOG the filter
// is "morvel=INFO" and lines look like "warn: message"; with MORVEL_LOG its
// directives decide (bad ones are reported and dropped) and lines use the
// diagnostic format with timestamps, spans and targets.

#include <memory>
#include <string_view>

#include "errors/error.hpp"
#include "log/filter.hpp"

namespace morvel {
class ColorableTerminal;
class Process;
}

namespace morvel::log {

// Replaces the console filter while the program runs (for -v and -q). Copies
// share the same logger; a default-made handle changes nothing.
class ConsoleFilterHandle {
 public:
  ConsoleFilterHandle() = default;
  // Every later event, on every thread, is decided by `filter`.
  void reload(Filter filter) const;
  // Parses `directives` strictly; on a parse error nothing changes.
  std::expected<void, std::string> reload(std::string_view directives) const;
  bool is_connected() const { return m_connected; }

 private:
  friend ConsoleFilterHandle make_filter_handle();
  bool m_connected = false;
};

ConsoleFilterHandle make_filter_handle();

// What is drawn on the terminal below the log lines (progress bars). Both
// share one screen, so a log line written beneath the drawing would be wiped
// by its next redraw: the drawing takes itself off the screen, writes the
// line on `term` and draws itself again below it.
class ScreenBelow {
 public:
  virtual ~ScreenBelow() = default;
  virtual void write_above(const ColorableTerminal& term, std::string_view line) = 0;
};

// From now on the console logger writes its lines above `below`, for as
// long as it lives (the latest one set counts).
void set_screen_below(std::weak_ptr<ScreenBelow> below);

// Installs the console logger over standard error, once per process.
// The "ignoring" lines of a bad MORVEL_LOG go straight to standard error.
// `process` must live as long as the logger: the run's own process does.
Result<ConsoleFilterHandle> install_console_logger(const Process& process);

}  // namespace morvel::log
