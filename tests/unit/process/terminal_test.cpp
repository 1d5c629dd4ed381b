/*
 * Checks ColorableTerminal, which writes to a C stream. It decides from the environment, and from
 * whether the stream counts as a terminal, how much of each escape sequence to let through.
 * FileTerminal points one at a temporary file so a test can read back exactly what was written.
 * Alongside it are checked strip_escapes, strip_colours, term::Style::paint, and the error a write
 * to a closed pipe returns.
 */
#include "process/terminal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/process_info.hpp"
#include "process/process.hpp"
#include "support/scratch.hpp"

namespace morvel {
namespace {

using Env = std::map<std::string, std::string>;
using Kind = ColorableTerminal::WriterKind;

// A terminal over a temporary file, and what reached the file.
struct FileTerminal {
  // Declared before term, so the file is opened before term's constructor receives it.
  std::FILE* file = std::tmpfile();
  ColorableTerminal term;

  FileTerminal(const Env& env, bool is_a_tty) : term(Process::for_test(env), file, is_a_tty) {}
  ~FileTerminal() { std::fclose(file); }

  std::string contents() const { return test::stream_contents(file); }
};

TEST(ColorableTerminal, ChoosesColourFromTheVariablesAndTheStream) {
  // kind is what the writer does with escapes: PassThrough keeps them, StripColours removes only
  // colour, and Strip removes every sequence.
  struct Case {
    std::string_view name;
    Env env;
    bool tty;
    ColorChoice choice;
    Kind kind;
    bool moves_cursor;
  };
  // Colour off on a terminal takes only the colour away: the cursor still
  // moves, unless the terminal is dumb.
  const Case cases[] = {
      {"always in capitals on a file", {{"MORVEL_TERM_COLOR", "ALWAYS"}}, false, ColorChoice::Always, Kind::PassThrough, true},
      {"never on a terminal", {{"MORVEL_TERM_COLOR", "Never"}, {"TERM", "xterm"}}, true, ColorChoice::Never, Kind::StripColours, true},
      {"never on a dumb terminal", {{"MORVEL_TERM_COLOR", "never"}, {"TERM", "dumb"}}, true, ColorChoice::Never, Kind::Strip, false},
      {"unset on a file", {{"TERM", "xterm"}}, false, ColorChoice::Never, Kind::Strip, false},
      {"other word on a file", {{"MORVEL_TERM_COLOR", "auto"}, {"CLICOLOR_FORCE", "1"}}, false, ColorChoice::Never, Kind::Strip, false},
      {"unset on a terminal", {{"TERM", "xterm-256color"}}, true, ColorChoice::Auto, Kind::PassThrough, true},
      {"NO_COLOR on a terminal", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, true, ColorChoice::Auto, Kind::StripColours, true},
      {"empty NO_COLOR is not set", {{"TERM", "xterm"}, {"NO_COLOR", ""}}, true, ColorChoice::Auto, Kind::PassThrough, true},
      {"NO_COLOR beats CLICOLOR_FORCE", {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, true, ColorChoice::Auto, Kind::StripColours, true},
      {"CLICOLOR_FORCE on dumb", {{"TERM", "dumb"}, {"CLICOLOR_FORCE", "1"}}, true, ColorChoice::Auto, Kind::PassThrough, false},
      {"CLICOLOR=0", {{"TERM", "xterm"}, {"CLICOLOR", "0"}}, true, ColorChoice::Auto, Kind::StripColours, true},
      {"no TERM", {}, true, ColorChoice::Auto, Kind::PassThrough, true},
      {"dumb", {{"TERM", "dumb"}}, true, ColorChoice::Auto, Kind::Strip, false},
      {"dumb with CI", {{"TERM", "dumb"}, {"CI", "true"}}, true, ColorChoice::Auto, Kind::PassThrough, false},
      {"dumb with CLICOLOR", {{"TERM", "dumb"}, {"CLICOLOR", "1"}}, true, ColorChoice::Auto, Kind::PassThrough, false},
      {"always beats NO_COLOR", {{"MORVEL_TERM_COLOR", "always"}, {"NO_COLOR", "1"}}, true, ColorChoice::Always, Kind::PassThrough, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileTerminal t(c.env, c.tty);
    // MORVEL_TERM_COLOR is matched without regard to case and "always" beats NO_COLOR; any other
    // word, or none, on a file means Never. On a terminal without it, a non-empty NO_COLOR or
    // CLICOLOR=0 strips colours, and NO_COLOR beats CLICOLOR_FORCE. TERM=dumb strips everything
    // unless CI, CLICOLOR or CLICOLOR_FORCE is set, and a dumb terminal never moves the cursor.
    EXPECT_EQ(t.term.color_choice(), c.choice);
    EXPECT_EQ(t.term.writer_kind(), c.kind);
    EXPECT_EQ(t.term.moves_cursor(), c.moves_cursor);
  }
}

TEST(ColorableTerminal, WidthOverrideMustBeOneTo65535) {
  struct Case {
    std::string value;
    std::optional<std::uint16_t> want;
  };
  const Case cases[] = {{"120", 120}, {"+80", 80}, {"65535", 65535}, {"0", std::nullopt},
                        {"70000", std::nullopt}, {"12x", std::nullopt}, {"", std::nullopt}};
  // The width must parse as 1 to 65535, with an optional +. Zero, 70000 (past the uint16 range),
  // trailing letters and an empty value give no override.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    FileTerminal t({{"MORVEL_TERM_WIDTH", c.value}}, false);
    EXPECT_EQ(t.term.width_override(), c.want);
    if (c.want) {
      EXPECT_EQ(t.term.width(), *c.want);
    }
  }
  FileTerminal t({}, false);
  // With no override and a file as the stream, the height is 20.
  EXPECT_EQ(t.term.height(), 20);
}

TEST(ColorableTerminal, CursorAndLineOperationsWriteTheirSequences) {
  FileTerminal t({{"MORVEL_TERM_COLOR", "always"}}, false);
  // A move of zero writes nothing. Other moves write ESC [ n followed by A, B, C or D for up,
  // down, right and left.
  ASSERT_TRUE(t.term.move_cursor_up(0));
  ASSERT_TRUE(t.term.move_cursor_up(3));
  ASSERT_TRUE(t.term.move_cursor_down(12));
  ASSERT_TRUE(t.term.move_cursor_right(1));
  ASSERT_TRUE(t.term.move_cursor_left(2));
  ASSERT_TRUE(t.term.write_str("ab"));
  ASSERT_TRUE(t.term.write_line("cd"));
  ASSERT_TRUE(t.term.clear_line());
  ASSERT_TRUE(t.term.flush());
  // write_line appends only \n, and clear_line returns to column 0 with \r before erasing the line
  // with ESC [2K.
  EXPECT_EQ(t.contents(), "\x1b[3A\x1b[12B\x1b[1C\x1b[2Dabcd\n\r\x1b[2K");
}

// Colour off removes the colour; on a terminal that moves its cursor the
// cursor and line sequences pass, elsewhere every sequence goes.
TEST(ColorableTerminal, ColourOffStripsColoursAndWhatTheStreamCannotShow) {
  struct Case {
    std::string_view name;
    Env env;
    bool tty;
    std::string want;
  };
  // On a terminal with colour off, cursor-up and line-clear pass and only the colour is removed.
  // On a dumb terminal or a file every sequence goes, leaving only the \r of clear_line.
  const Case cases[] = {
      {"terminal", {{"MORVEL_TERM_COLOR", "never"}, {"TERM", "xterm"}}, true, "\x1b[3A\r\x1b[2Kred and plain\n"},
      {"dumb terminal", {{"MORVEL_TERM_COLOR", "never"}, {"TERM", "dumb"}}, true, "\rred and plain\n"},
      {"file", {{"TERM", "xterm"}}, false, "\rred and plain\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileTerminal t(c.env, c.tty);
    ASSERT_TRUE(t.term.move_cursor_up(3));
    ASSERT_TRUE(t.term.clear_line());
    {
      // The guard outlives the terminal value it came from.
      auto g = ColorableTerminal(t.term).lock();
      ASSERT_TRUE(g.write(term::Style{term::Color::Red, true}.paint("red")));
      ASSERT_TRUE(g.print(" and {}\n", "plain"));
    }
    EXPECT_EQ(t.contents(), c.want);
  }
}

// Every sequence, or only the colours (the rest passes as it is).
TEST(StripEscapes, RemovesAllKindsOfSequencesOrOnlyColours) {
  struct Case {
    std::string_view in, want, colours_removed;
  };
  // strip_escapes removes CSI sequences, OSC sequences ended by BEL or by ESC \, two-byte ones
  // such as ESC ( B and ESC 7, a lone trailing ESC and an unfinished CSI. strip_colours removes
  // only CSI sequences ending in m plus those unfinished tails. It leaves other sequences and
  // UTF-8 text as they are.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"\x1b[1;31mred\x1b[0m", "red", "red"},
      {"a\x1b]0;title\x07" "b", "ab", "a\x1b]0;title\x07" "b"},
      {"a\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\b", "alinkb", "a\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\b"},
      {"\x1b(Bx", "x", "\x1b(Bx"},
      {"\x1b" "7saved\x1b" "8", "saved", "\x1b" "7saved\x1b" "8"},
      {"end\x1b", "end", "end"},
      {"unfinished\x1b[12", "unfinished", "unfinished"},
      {"ünïcödé \x1b[2K", "ünïcödé ", "ünïcödé \x1b[2K"},
      {"\x1b[3A\x1b[J\x1b[1mbar\x1b[0m\n", "bar\n", "\x1b[3A\x1b[Jbar\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(strip_escapes(c.in), c.want);
    EXPECT_EQ(strip_colours(c.in), c.colours_removed);
  }
}

TEST(Style, PaintsWithOneSequenceAndAReset) {
  // Bold comes before the colour code in one sequence, and a dim style writes 2. A style with
  // nothing set adds no sequence and no reset.
  EXPECT_EQ((term::Style{term::Color::Yellow, true}.paint("warn")), "\x1b[1;33mwarn\x1b[0m");
  EXPECT_EQ((term::Style{std::nullopt, false, true}.paint("dim")), "\x1b[2mdim\x1b[0m");
  EXPECT_EQ(term::Style{}.paint("plain"), "plain");
}

TEST(ColorableTerminal, AWriteToAClosedPipeIsAnIoError) {
  // With SIGPIPE ignored, a write to a pipe whose read end is closed returns EPIPE instead of
  // ending the process. The error reads as the system message followed by its number.
  platform::ignore_broken_pipe_signal();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::FILE* f = ::fdopen(fds[1], "w");
  ASSERT_NE(f, nullptr);
  ColorableTerminal term(Process::for_test({}), f, false);
  auto r = term.write_line("lost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EPIPE);
  EXPECT_EQ(r.error().message(), "Broken pipe (os error 32)");
  auto g = term.lock();
  // A write through the lock guard meets the same failure.
  EXPECT_FALSE(g.write("also lost\n"));
  std::fclose(f);
}

}  // namespace
}  // namespace morvel
