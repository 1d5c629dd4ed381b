/*
 * Tests the prompt helpers against a test process whose standard input holds a given string, and a
 * terminal whose output goes to a temporary file. Each check builds a fresh Io, calls read_line,
 * question_str, question_bool or confirm, then compares the returned value and, through written(),
 * the exact text the prompt printed. A fresh Io for every case keeps one answer's input and output
 * from leaking into the next.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/prompts.hpp"
#include "process/process.hpp"

namespace morvel::cli::common {
namespace {

// Standard input with `text` in it, and a terminal whose output can be read.
struct Io {
  // Members are initialised in declaration order, so process and out_file already exist when out
  // is built from them; moving out above either of them would hand it an unbuilt object.
  explicit Io(const std::string& text)
      : process(Process::for_test({})), out_file(std::tmpfile()), out(process, out_file, false) {
    process.set_stdin(text);
  }
  // A std::tmpfile stream is deleted by the C library when it is closed, so nothing is left on
  // disk.
  ~Io() { std::fclose(out_file); }
  // Flushes, then rewinds to the start, so the result is everything written since construction,
  // whatever was read before.
  std::string written() const {
    std::fflush(out_file);
    std::rewind(out_file);
    std::string s;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, out_file)) s.append(buf, n);
    return s;
  }
  Process process;
  std::FILE* out_file;
  ColorableTerminal out;
};

// One line end is taken off, either "\n" or "\r\n". A lone "\r" stays, spaces stay, and only the
// first line is read: "abc\r\nrest\n" gives "abc".
TEST(Prompts, ReadLineTakesOffOneLineEnd) {
  struct Case {
    std::string input, want;
  };
  for (const auto& c : {Case{"abc\n", "abc"}, Case{"abc\r\nrest\n", "abc"}, Case{"abc\r", "abc\r"},
                        Case{"no newline", "no newline"}, Case{"\n", ""}, Case{"  two  \n", "  two  "}}) {
    SCOPED_TRACE(c.input);
    Io io(c.input);
    EXPECT_EQ(read_line(io.process).value(), c.want);
  }
  // Empty input is an error, not an empty line. A line holding the byte 0xff is refused as an
  // IoError rather than returned.
  Io empty("");
  auto eof = read_line(empty.process);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().to_alternate_string(), "unable to read from stdin for confirmation: no lines found from stdin");
  Io bad("a\xff\n");
  auto invalid = read_line(bad.process);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().is<IoError>());
}

// An empty answer returns the default, and the prompt shows the default in brackets. A spaces-only
// answer is returned as typed, not replaced by the default.
TEST(Prompts, QuestionsFallBackToTheirDefault) {
  {
    Io io("\n");
    EXPECT_EQ(question_str("Name?", "stable", io.process, io.out).value(), "stable");
    EXPECT_EQ(io.written(), "Name? [stable]\n\n");
  }
  {
    Io io("  \n");
    EXPECT_EQ(question_str("Name?", "stable", io.process, io.out).value(), "  ");
  }
  struct Case {
    std::string answer;
    bool default_answer, want;
  };
  // "y", "yes", "n" and "no" are matched in any case. Anything else falls back to the default,
  // even "nope" or " yes" with its leading space. The capital letter in the printed hint marks the
  // default.
  for (const auto& c : {Case{"", true, true}, Case{"N", true, false}, Case{"No", true, false}, Case{"nope", true, true},
                        Case{"YES", true, true}, Case{" yes", false, false}, Case{"y", false, true},
                        Case{"maybe", false, false}}) {
    SCOPED_TRACE(c.answer);
    Io io(c.answer + "\n");
    EXPECT_EQ(question_bool("Go?", c.default_answer, io.process, io.out).value(), c.want);
    EXPECT_EQ(io.written(), c.default_answer ? "Go? (Y/n)\n\n" : "Go? (y/N)\n\n");
  }
  // End of input is an error even though a default exists.
  Io eof("");
  EXPECT_FALSE(question_bool("Go?", true, eof.process, eof.out));
}

// Only yes answers give true; empty or longer text such as "yes please" gives false. The printed
// text is the same for every answer.
TEST(Prompts, ConfirmAgreesOnlyToYes) {
  struct Case {
    std::string answer;
    bool want;
  };
  for (const auto& c : {Case{"Y\n", true}, Case{"yes\n", true}, Case{"n\n", false}, Case{"\n", false},
                        Case{"yes please\n", false}}) {
    SCOPED_TRACE(c.answer);
    Io io(c.answer);
    EXPECT_EQ(confirm(io.process, io.out).value(), c.want);
    EXPECT_EQ(io.written(), "\nContinue? (y/N) \n");
  }
}

}  // namespace
}  // namespace morvel::cli::common
