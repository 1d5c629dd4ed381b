#pragma once
// The styles the manager's reports write into their text: headings, the
// markers after toolchain names, and the status words of the update summary.
// The terminal drops them when colour is off.

#include "cli/engine/style.hpp"

namespace morvel::cli::commands {

using engine::AnsiColor;
using engine::Style;

inline constexpr Style HEADER_STYLE = Style{}.bolded().fg_color(AnsiColor::BrightGreen);
inline constexpr Style MARKER_STYLE = Style{}.bolded().fg_color(AnsiColor::BrightCyan);
inline constexpr Style SUCCESS_STYLE = Style{}.bolded().fg_color(AnsiColor::BrightGreen);
inline constexpr Style FAILURE_STYLE = Style{}.bolded().fg_color(AnsiColor::BrightRed);
inline constexpr Style PLAIN_BOLD = Style{}.bolded();

}  // namespace morvel::cli::commands
