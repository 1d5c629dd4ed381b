#pragma once
// Shared pieces of the manager and the installer: the error report made
// when a run fails, and the -v / -q adjustment of the console filter.

#include "errors/error.hpp"
#include "log/console.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::common {

// Logs `err` once at error level: on one line (messages joined by ": ")
// unless ZARN_BACKTRACE is "1" or "-v"/"--verbose" is among the arguments,
// which ask for the multi-line form with causes and backtrace.
// MORVEL_NO_BACKTRACE "1" forces the one-line form. Never fails.
void report_error(const Error& err, const Process& process);

// Whether errors should carry a backtrace: the first of ZARN_LIB_BACKTRACE
// and ZARN_BACKTRACE that is set decides, and any value but "0" asks for one.
bool backtraces_requested(const Process& process);

// The text report_error logs.
std::string render_error_report(const Error& err, const Process& process);

// Unless MORVEL_LOG decides the filter, -q selects "morvel=WARN" and -v
// "morvel=DEBUG" (quiet wins when both are given).
void update_console_filter(const Process& process, const log::ConsoleFilterHandle& filter, bool quiet,
                           bool verbose);

}  // namespace morvel::cli::common
