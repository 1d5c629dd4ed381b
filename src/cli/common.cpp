/*
 * Reads environment variables and arguments through Process to choose the form of the error report
 * and to adjust the console filter for -q and -v.
 */
#include "cli/common.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "process/process.hpp"

namespace morvel::cli::common {
namespace {

// True only for exactly "1"; an unset variable, an unreadable one or any other value counts as
// false.
bool var_is_one(const Process& process, std::string_view name) {
  auto v = process.var(name);
  return v && *v == "1";
}

}  // namespace

bool backtraces_requested(const Process& process) {
  // The order decides. ZARN_LIB_BACKTRACE="0" with ZARN_BACKTRACE="1" gives false, because the
  // first variable that is set wins.
  for (std::string_view name : {"ZARN_LIB_BACKTRACE", "ZARN_BACKTRACE"}) {
    auto v = process.var(name);
    if (v) return *v != "0";
    // A set but non-Unicode value still asks for a backtrace; any other lookup error moves on to
    // the next name.
    if (v.error().kind == VarError::Kind::NotUnicode) return true;
  }
  return false;
}

std::string render_error_report(const Error& err, const Process& process) {
  bool debug_form = false;
  // With MORVEL_NO_BACKTRACE="1" neither the variable nor the arguments are consulted.
  if (!var_is_one(process, "MORVEL_NO_BACKTRACE")) {
    auto args = process.args();
    debug_form = var_is_one(process, "ZARN_BACKTRACE") ||
                 std::ranges::any_of(args, [](const std::string& a) { return a == "--verbose" || a == "-v"; });
  }
  return debug_form ? err.to_debug_string() : err.to_alternate_string();
}

void report_error(const Error& err, const Process& process) {
  log::event(log::Level::Error, "morvel::cli::common", render_error_report(err, process));
}

void update_console_filter(const Process& process, const log::ConsoleFilterHandle& filter, bool quiet,
                           bool verbose) {
  // A non-empty MORVEL_LOG leaves the filter as configured; a failed reload is ignored.
  if (process.non_empty_var("MORVEL_LOG")) return;
  // Without either flag nothing changes. When both are given, quiet is tested first and so wins.
  if (!quiet && !verbose) return;
  (void)filter.reload(quiet ? "morvel=WARN" : "morvel=DEBUG");
}

}  // namespace morvel::cli::common
