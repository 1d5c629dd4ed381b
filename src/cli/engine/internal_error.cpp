/*
 * Prints an internal-error report with the message and its source location to stderr, then ends
 * the process at once with code 101.
 */
#include "cli/engine/internal_error.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace morvel::cli::engine {

void internal_error(std::string_view message, std::source_location where) {
  std::string file = where.file_name();
  // The path below src/ is enough to find the place.
  if (auto pos = file.rfind("/src/"); pos != std::string::npos) file = file.substr(pos + 1);
  // Stdout is flushed first so earlier output comes before the report; _Exit runs no cleanup and
  // flushes nothing itself.
  std::fflush(stdout);
  std::string text = fmt::format("internal error: {}\n  at {}:{} in {}\n", message, file,
                                 where.line(), where.function_name());
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace morvel::cli::engine
