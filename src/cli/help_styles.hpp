#pragma once
// The colours of the help screens of the manager and the installer, and the
// styles that long after-help texts pass to their templates ("{0}Discussion:{0:#}").

#include "cli/engine/style.hpp"

namespace morvel::cli {

// Section headings, error label, usage heading, names as typed, value names,
// accepted and rejected values, bracketed notes; values inside notes keep
// the note's style.
engine::Styles help_styles();

// Styles for after-help templates; each equals the HELP_STYLES entry of the
// same name, except PLAIN_BOLD, which only the completions text uses.
inline constexpr engine::Style HEADER_STYLE =
    engine::Style{}.bolded().fg_color(engine::AnsiColor::BrightGreen);
inline constexpr engine::Style LITERAL_STYLE =
    engine::Style{}.bolded().fg_color(engine::AnsiColor::BrightCyan);
inline constexpr engine::Style PLACEHOLDER_STYLE = engine::Style{}.fg_color(engine::AnsiColor::Cyan);
inline constexpr engine::Style PLAIN_BOLD_STYLE = engine::Style{}.bolded();

}  // namespace morvel::cli
