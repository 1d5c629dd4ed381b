/*
 * Fills the help Styles, taking the header, usage, literal, valid and placeholder entries from the
 * shared constants so after-help templates match them. The error and invalid entries get bold
 * bright colours.
 */
#include "cli/help_styles.hpp"

namespace morvel::cli {

engine::Styles help_styles() {
  using engine::AnsiColor;
  using engine::Style;
  engine::Styles s;
  s.header = HEADER_STYLE;
  s.error = Style{}.bolded().fg_color(AnsiColor::BrightRed);
  s.usage = HEADER_STYLE;
  s.literal = LITERAL_STYLE;
  s.placeholder = PLACEHOLDER_STYLE;
  s.valid = LITERAL_STYLE;
  s.invalid = Style{}.bolded().fg_color(AnsiColor::BrightYellow);
  s.context = Style{};
  s.context_value = std::nullopt;
  return s;
}

}  // namespace morvel::cli
