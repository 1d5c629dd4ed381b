#pragma once
// A broken invariant of the program itself (a definition and the code that
// reads it disagree, say). It is not the user's fault and cannot be handled:
// the process reports where it happened and ends with exit code 101.

#include <source_location>
#include <string_view>

namespace morvel::cli::engine {

[[noreturn]] void internal_error(std::string_view message,
                                 std::source_location where = std::source_location::current());

}  // namespace morvel::cli::engine
