#pragma once
// The console logger: every message for the user is a log event written to
// standard error through the terminal writer. Without MORVEL_LOG the filter
// is "morvel=INFO" and lines look like "warn: message"; with MORVEL_LOG its
// directives decide (bad ones are reported and dropped) and lines use the
// diagnostic format with timestamps, spans and targets.

#include <string_view>

#include "errors/error.hpp"
#include "log/filter.hpp"

namespace morvel {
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

// Installs the console logger over standard error, once per process.
// The "ignoring" lines of a bad MORVEL_LOG go straight to standard error.
// `process` must live as long as the logger: the run's own process does.
Result<ConsoleFilterHandle> install_console_logger(const Process& process);

}  // namespace morvel::log
