#pragma once
// The writer through which the program talks to the user on standard output
// or standard error. Colour is decided once per terminal: callers write style
// sequences into their text (see `term::Style`), and the terminal passes them
// on or strips them. Every write takes the stream's own (re-entrant) stdio
// lock and ends with a flush, so one operation's output is never interleaved
// with another thread's and progress output shows at once.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "errors/error.hpp"

namespace morvel {

class Process;

enum class StreamKind { Stdout, Stderr };
enum class ColorChoice { Auto, Always, Never };

using IoResult = std::expected<void, IoError>;

namespace term {

enum class Color { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };

// A text style: written before the text, `reset()` after it.
struct Style {
  std::optional<Color> fg;
  bool bold = false;
  bool dimmed = false;
  bool italic = false;
  bool underline = false;

  // The escape sequence that switches this style on ("" for the plain style).
  std::string prefix() const;
  // `text` in this style followed by a reset (the bare text when plain).
  std::string paint(std::string_view text) const;
};

inline constexpr std::string_view RESET = "\x1b[0m";

}  // namespace term

// The text with every escape sequence removed (control sequences, string
// sequences such as titles and hyperlinks, and two-character sequences).
std::string strip_escapes(std::string_view text);
// The text with its colour and style sequences (ESC [ ... m) removed; every
// other sequence, cursor movement included, is kept.
std::string strip_colours(std::string_view text);

class ColorableTerminal {
 public:
  // How text reaches the stream: unchanged; with colour removed (a terminal
  // without colour still moves its cursor); or with every escape sequence
  // removed (a file, or a dumb terminal).
  enum class WriterKind { PassThrough, StripColours, Strip };

  // Reads MORVEL_TERM_COLOR and MORVEL_TERM_WIDTH (and the colour variables
  // NO_COLOR, CLICOLOR, CLICOLOR_FORCE, TERM, CI) through `process` now.
  ColorableTerminal(const Process& process, StreamKind stream, bool is_a_tty);
  // Over any stdio stream (for tests: a temporary file).
  ColorableTerminal(const Process& process, std::FILE* file, bool is_a_tty);

  ColorChoice color_choice() const { return m_color_choice; }
  WriterKind writer_kind() const { return m_kind; }
  bool is_a_tty() const { return m_is_a_tty; }
  // Whether colour sequences written through this terminal reach the stream.
  bool colors_enabled() const { return m_kind == WriterKind::PassThrough; }
  std::optional<std::uint16_t> width_override() const { return m_width; }
  // Whether cursor movement written through this terminal takes effect, so
  // a drawing can be redrawn in place: not on a dumb terminal, nor where
  // every sequence is stripped.
  bool moves_cursor() const { return m_moves_cursor; }

  // Holds the stream's lock; writes apply the colour rule. Released on
  // destruction. Independent of the terminal it came from, so
  // `process.stdout_terminal().lock()` is fine.
  class Guard {
   public:
    explicit Guard(const ColorableTerminal& t);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    IoResult write(std::string_view text);
    template <class... A>
    IoResult print(fmt::format_string<A...> f, A&&... args) {
      return write(fmt::format(f, std::forward<A>(args)...));
    }
    IoResult flush();

   private:
    std::FILE* m_file;
    WriterKind m_kind;
  };
  Guard lock() const { return Guard(*this); }

  // The terminal interface progress bars draw through.
  std::uint16_t width() const;
  std::uint16_t height() const { return 20; }
  IoResult move_cursor_up(std::size_t n) const;
  IoResult move_cursor_down(std::size_t n) const;
  IoResult move_cursor_right(std::size_t n) const;
  IoResult move_cursor_left(std::size_t n) const;
  IoResult write_line(std::string_view text) const;
  IoResult write_str(std::string_view text) const;
  IoResult clear_line() const;
  IoResult flush() const;

  std::string debug() const { return "ColorableTerminal { inner: ... }"; }

 private:
  static IoResult raw_write(std::FILE* file, WriterKind kind, std::string_view text);
  static IoResult raw_flush(std::FILE* file);
  IoResult locked_write(std::string_view text) const;

  std::FILE* m_file;
  bool m_is_a_tty;
  ColorChoice m_color_choice = ColorChoice::Never;
  WriterKind m_kind = WriterKind::Strip;
  bool m_moves_cursor = false;
  std::optional<std::uint16_t> m_width;
};

}  // namespace morvel
