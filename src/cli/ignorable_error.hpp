#pragma once
// Errors the installer may be told to pass over, and the pattern with which
// the self-update code finds a version number in a program's output.

#include <optional>
#include <string>
#include <string_view>

#include "cli/installer/setup_flow.hpp"
#include "errors/error.hpp"

namespace re2 {
class RE2;
}

namespace morvel::cli::common {

// Reports the error `text`; with Prompt::Skip (-y) logs that the run goes on
// and succeeds, else asks "Continue? (y/N)": yes succeeds, no (or an answer
// that cannot be read) returns the error.
Result<void> ignorable_error_continue(std::string_view text, installer::Prompt prompt, const Process& process);

// "[0-9]+.[0-9]+.[0-9]+[0-9a-zA-Z-]*", compiled once, on first use.
const re2::RE2& version_pattern();
// The first match of the pattern in `text`.
std::optional<std::string> find_version(std::string_view text);

}  // namespace morvel::cli::common
