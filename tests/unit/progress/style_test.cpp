/*
 * Checks the byte and duration formatters and the template-driven ProgressStyle renderer against
 * fixed RenderState values. Each case parses a template, optionally sets progress characters, and
 * compares the rendered string, including style escapes, exactly. Further tests cover templates
 * that parse must refuse, and width and truncation helpers that count visible characters rather
 * than bytes or escape sequences.
 */
#include "progress/style.hpp"

#include <gtest/gtest.h>

#include "progress/human.hpp"

namespace morvel::progress {
namespace {

using namespace std::chrono_literals;

TEST(ProgressHuman, BytesAndDurations) {
  struct Case {
    std::uint64_t n;
    std::string_view want;
  };
  // Below 1024 the count stays in plain bytes; from there it is shown with two decimals in binary
  // units, e.g. 1536 / 1024 = 1.50 KiB and 3 << 30 = 3.00 GiB.
  for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.00 KiB"}, Case{1536, "1.50 KiB"},
                        Case{16777216, "16.00 MiB"}, Case{3ull << 30, "3.00 GiB"}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(human_bytes(c.n), c.want);
  }
  EXPECT_EQ(human_duration(0s), "0s");
  // Fractions of a second are dropped, not rounded: 59.999 s shows as 59s.
  EXPECT_EQ(human_duration(59s + 999ms), "59s");
  // 185 s is 3 minutes and 5 seconds, with the seconds zero-padded; 3720 s is 1 hour and 2
  // minutes, and the seconds are dropped.
  EXPECT_EQ(human_duration(185s), "3m 05s");
  EXPECT_EQ(human_duration(3720s), "1h 02m");
  EXPECT_EQ(human_duration(-5s), "0s");
}

TEST(ProgressStyle, RendersTheProgramsTemplates) {
  const std::string bold = "\x1b[1m", green_bold = "\x1b[1;32m", green = "\x1b[32m", reset = "\x1b[0m";
  struct Case {
    std::string_view name, tmpl, chars;
    RenderState state;
    std::string want;
  };
  // Judging by the expected outputs, the fields run: prefix, message, position, length, elapsed,
  // rate, spinner tick, finished.
  RenderState half{"zarnc", "", 512 * 1024, 1024 * 1024, 3s, 1024.0 * 1024, 0, false};
  RenderState done{"zarn-std", "installed", 2048, 2048, 1s, 0, 0, true};
  RenderState spin{"zarnc", "", 0, 1024, 0s, 0, 2, false};
  // In "downloading", half of 15 cells is 7.5, drawn as 8 '#'; the 0.5 s remaining shows as ETA
  // 0s; the padding of the right-aligned prefix sits inside the bold escape. In "finer heads", 1
  // of 4 over 2 cells is half a cell, which picks the middle head 'b'. An over-full position of 9
  // of 3 is clamped to a full bar.
  const Case cases[] = {
      {"downloading", "{prefix:>13.bold} downloading [{bar:15}] {total_bytes:>11} ({bytes_per_sec}, ETA: {eta})",
       "## ", half,
       bold + "        zarnc" + reset + " downloading [########       ]    1.00 MiB (1.00 MiB/s, ETA: 0s)"},
      {"pending", "{prefix:>5.bold} pending installation {total_bytes:>20}", "", half,
       bold + "zarnc" + reset + " pending installation             1.00 MiB"},
      {"done", "{msg:.green.bold} {total_bytes:>31}", "", done,
       green_bold + "installed" + reset + "                        2.00 KiB"},
      {"spinner", "installing {spinner:.green}", "", spin, "installing " + green + "-" + reset},
      {"finished spinner", "[{spinner}]", "", done, "[ ]"},
      {"braces and centring", "{{{msg:^5}}}", "", done, "{installed}"},
      {"failed", "download failed after {elapsed}", "", half, "download failed after 3s"},
      {"empty bar, unknown length", "[{bar:4}] {pos}/{len} {percent}%", "## ", RenderState{}, "[    ] 0/? 0%"},
      {"finer heads", "[{bar:2}]", "#abc ", RenderState{"", "", 1, 4, 0s, 0, 0, false}, "[b ]"},
      {"over-full bar", "[{bar:3}]", "## ", RenderState{"", "", 9, 3, 0s, 0, 0, false}, "[###]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto style = ProgressStyle::parse(c.tmpl);
    ASSERT_TRUE(style) << style.error().message();
    if (!c.chars.empty()) style->progress_chars(c.chars);
    EXPECT_EQ(style->render(c.state), c.want);
  }
}

TEST(ProgressStyle, RejectsMalformedTemplates) {
  // In order: an unclosed brace, a stray closing brace, an unknown key, an unknown style, an
  // oversized width and an unknown alignment.
  for (std::string_view t : {"{bar", "a}b", "{nope}", "{msg:.sparkly}", "{msg:>12345}", "{msg:x}"}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(ProgressStyle::parse(t));
  }
}

TEST(ProgressStyle, WidthsCountCharactersNotBytesOrEscapes) {
  // Escape sequences count as zero columns and the two-byte 'é' counts as one, giving a width of
  // 2.
  EXPECT_EQ(visible_width("\x1b[1mé\x1b[0m|"), 2u);
  EXPECT_EQ(truncate_visible("\x1b[1mabcdef", 3), "\x1b[1mabc\x1b[0m");
  EXPECT_EQ(truncate_visible("abc", 3), "abc");
  // A reset is appended whenever text is cut, even with no escape in it; text that already fits,
  // such as "abc" at 3, is returned unchanged.
  EXPECT_EQ(truncate_visible("ééé", 2), "éé\x1b[0m");
}

}  // namespace
}  // namespace morvel::progress
