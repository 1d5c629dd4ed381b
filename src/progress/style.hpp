#pragma once
// How a progress line looks: a text template with fields in braces, plus the
// characters its bar and spinner are drawn with.
//
// Template grammar: literal text, "{{" and "}}" for braces, and fields
//   {key}  {key:ALIGN WIDTH}  {key:ALIGN WIDTH.style.style}  {key:.style}
// ALIGN is '<', '>' or '^' (default left), WIDTH a column count, and each
// style one of bold, dim, italic, underline or a colour name (black, red,
// green, yellow, blue, magenta, cyan, white). The width of `bar` is its
// length in characters (default 20). Keys:
//   prefix msg          the bar's prefix and message texts
//   bar                 the bar, drawn with the progress characters
//   spinner             the current tick character
//   pos len percent     position, length, percentage
//   bytes total_bytes   position and length as byte counts ("1.50 MiB")
//   bytes_per_sec       the recent rate ("1.50 MiB/s")
//   eta elapsed         time left at that rate, time since start or reset
// Padding counts characters, not bytes, and is applied before the style.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"

namespace morvel::progress {

// The values a template is filled from.
struct RenderState {
  std::string_view prefix;
  std::string_view message;
  std::uint64_t pos = 0;
  std::optional<std::uint64_t> len;  // none: not known yet
  std::chrono::nanoseconds elapsed{0};
  double rate = 0;  // units per second
  std::size_t tick = 0;
  bool finished = false;
};

class ProgressStyle {
 public:
  // Fails with the place and reason of a malformed template.
  static Result<ProgressStyle> parse(std::string_view template_text);
  // For the program's fixed templates: a malformed one is a programming
  // error and stops the program.
  static ProgressStyle with_template(std::string_view template_text);
  // "{spinner} {msg}".
  static ProgressStyle default_spinner();
  // A progress line of the install road: the bar's prefix, bold and
  // right-aligned in `width` columns, a blank, then `template_text`.
  static ProgressStyle prefixed(std::size_t width, std::string_view template_text);

  // Done, head and remaining characters (at least two; the middle ones are
  // the head). Default "=> ".
  ProgressStyle& progress_chars(std::string_view chars);
  // The spinner's frames; the last one is shown once the bar is finished.
  // Default "|/-\\ ".
  ProgressStyle& tick_chars(std::string_view chars);

  std::string render(const RenderState& s) const;

 private:
  struct Field {
    std::string key;
    char align = '<';
    std::optional<std::size_t> width;
    std::string style;  // escape sequence, empty when plain
  };
  struct Piece {
    std::string literal;            // when `field` is absent
    std::optional<Field> field;
  };
  std::string render_field(const Field& f, const RenderState& s) const;
  std::string render_bar(std::size_t width, const RenderState& s) const;

  std::vector<Piece> m_pieces;
  std::vector<std::string> m_progress_chars;  // UTF-8 characters
  std::vector<std::string> m_tick_chars;
};

// The number of characters (code points) of a UTF-8 text, not counting
// escape sequences.
std::size_t visible_width(std::string_view text);
// The text cut after `width` visible characters; escape sequences are kept
// and a reset is appended when anything was cut.
std::string truncate_visible(std::string_view text, std::size_t width);

}  // namespace morvel::progress
