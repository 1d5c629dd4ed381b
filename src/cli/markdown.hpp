#pragma once
// Markdown texts (the installer's welcome, option and closing texts) shown on
// a terminal: headings in bold on their own line, paragraphs separated by an
// empty line, list items on new lines indented two blanks per level (no
// bullets or numbers), inline code in bold, emphasis in red, code blocks
// line by line; everything else as plain text. Lines are wrapped at 79
// bytes; a source line break inside a paragraph stays a line break.

#include <string_view>

#include "process/terminal.hpp"

namespace morvel::cli::markdown {

// Renders `text` on `out`. Write failures are dropped: the text is a
// courtesy, and rendering never fails.
void md(const ColorableTerminal& out, std::string_view text);

}  // namespace morvel::cli::markdown
