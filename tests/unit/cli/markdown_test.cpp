// Markdown on the terminal: line breaks, indentation, wrapping at 79 bytes
// and styles (dropped when colour is off).
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/markdown.hpp"
#include "process/process.hpp"
#include "support/scratch.hpp"

namespace morvel::cli::markdown {
namespace {

// Colour is forced on or off through MORVEL_TERM_COLOR. The output goes to a temporary file that
// is read back whole.
std::string render(std::string_view text, bool colour = false) {
  Process process = Process::for_test({{"MORVEL_TERM_COLOR", colour ? "always" : "never"}});
  std::FILE* file = std::tmpfile();
  {
    ColorableTerminal out(process, file, false);
    // The terminal lives only inside this block, so it is gone before the file is read.
    md(out, text);
  }
  std::string s = test::stream_contents(file);
  std::fclose(file);
  return s;
}

// Joins n copies of word with sep between them, e.g. repeat("a", 3, " ") gives "a a a".
std::string repeat(std::string_view word, int n, std::string_view sep) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? std::string(sep) : "") + std::string(word);
  return s;
}

TEST(Markdown, RendersBlocksAndWraps) {
  // Forty one-letter words take 79 bytes (40 letters + 39 spaces), so the 41st moves to a new
  // line. Thirteen five-letter words take 77 bytes and a fourteenth would pass 79, so it wraps.
  // The paragraph keeps a space before the break; the list item, indented by 2, does not.
  struct Case {
    std::string name, text, want;
  } cases[] = {
      {"empty", "", ""},
      {"paragraph", "one  two\nthree", "\none  two\nthree\n"},
      {"heading then list", "# Title\n\npara\n- a\n- b\n\n1. c\n", "\nTitle\n\npara\n\n\n  a\n  b\n\n\n  c\n"},
      {"inline code of blanks", "- `  `x: `v`", "\n\n  " "  x: v\n"},
      {"one-letter words fill 79 bytes", repeat("a", 41, " "), "\n" + repeat("a", 40, " ") + "\na\n"},
      {"five-letter words", repeat("abcde", 14, " "), "\n" + repeat("abcde", 13, " ") + " \nabcde\n"},
      {"long word stays whole", std::string(120, 'x'), "\n" + std::string(120, 'x') + "\n"},
      {"wrapped list item keeps its indent", "- " + repeat("abcde", 14, " "),
       "\n\n  " + repeat("abcde", 13, " ") + "\n  abcde\n"},
      {"code block lines", "```\n" + std::string(90, 'c') + "\r\nend\n```\n", "\n  " + std::string(90, 'c') + "\n  end\n"},
      {"indented code block", "    path/to/home\n\nafter", "\n  path/to/home\n\nafter\n"},
      {"strong and links are plain", "**b** [l](http://x)", "\nb l\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.text), c.want);
  }
}

TEST(Markdown, StylesFollowTheAttributeStack) {
  // Bold for the heading, red for the emphasis; after the emphasis the
  // heading's bold is back in force.
  EXPECT_EQ(render("# a _b_ c", true),
            "\x1b[0m\x1b[1m\na \x1b[0m\x1b[1;31mb\x1b[0m\x1b[1m c\n\x1b[0m");
  // Inline code takes the same style as the heading and is closed with a reset before the newline.
  EXPECT_EQ(render("`x`", true), "\n\x1b[0m\x1b[1mx\x1b[0m\n");
}

}  // namespace
}  // namespace morvel::cli::markdown
