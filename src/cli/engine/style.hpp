#pragma once
// Styles of help and error output. A style is written into the text as
// select-graphic-rendition sequences (the effect first, then the colour) and
// ended with the reset sequence; whether they reach the screen is the
// writer's business, which drops them when colour is off.
//
// A style can be a format argument: "{0}" writes its start sequence and
// "{0:#}" its reset, so long styled texts stay readable as one template.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace morvel::cli::engine {

// The basic terminal colours, by their foreground code.
enum class AnsiColor : std::uint8_t {
  Black = 30, Red, Green, Yellow, Blue, Magenta, Cyan, White,
  BrightBlack = 90, BrightRed, BrightGreen, BrightYellow, BrightBlue, BrightMagenta, BrightCyan,
  BrightWhite,
};

struct Style {
  std::optional<AnsiColor> fg;
  bool bold = false;
  bool underline = false;

  constexpr Style fg_color(AnsiColor c) const { Style s = *this; s.fg = c; return s; }
  constexpr Style bolded() const { Style s = *this; s.bold = true; return s; }
  constexpr Style underlined() const { Style s = *this; s.underline = true; return s; }
  constexpr bool is_plain() const { return !fg && !bold && !underline; }

  // The start sequence; empty for a plain style.
  std::string render() const;
  // The reset sequence; empty for a plain style, so a plain span adds nothing.
  std::string render_reset() const;
  // `text` wrapped in this style.
  std::string paint(std::string_view text) const;

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

// The styles a command's help and errors use, by role.
struct Styles {
  Style header;       // section headings
  Style error;        // the "error:" label
  Style usage;        // the usage heading
  Style literal;      // names as typed: options, subcommands, the program
  Style placeholder;  // value names
  Style valid;        // accepted and suggested values, the "tip:" label
  Style invalid;      // the rejected value
  Style context;      // bracketed notes: defaults, possible values
  std::optional<Style> context_value;  // values inside such notes; `context` when unset

  Style value_in_context() const { return context_value.value_or(context); }
  static Styles plain() { return Styles{}; }
  friend bool operator==(const Styles&, const Styles&) = default;
};

inline constexpr std::string_view RESET = "\x1b[0m";

// Removes every escape sequence (CSI sequences and lone escapes) from `text`.
std::string strip_ansi(std::string_view text);
// Columns that `text` takes on a terminal: escape sequences take none, each
// character one (UTF-8 continuation bytes are not counted).
std::size_t display_width(std::string_view text);

// A long text with styled spans, as after-help texts are written: "{N}"
// writes the start of style argument N (or inserts text argument N) and
// "{N:#}" the end of style N; everything else, braces included, is literal.
// A placeholder naming a missing argument is a defect of the program.
struct StyleArg {
  std::optional<Style> style;
  std::string text;
  StyleArg(Style s) : style(s) {}
  StyleArg(std::string t) : text(std::move(t)) {}
  StyleArg(const char* t) : text(t) {}
};
std::string format_styled(std::string_view tmpl, std::initializer_list<StyleArg> args);

}  // namespace morvel::cli::engine

// "{}" writes the start of the style, "{:#}" its reset.
template <>
struct fmt::formatter<morvel::cli::engine::Style> {
  bool reset = false;
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      reset = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') fmt::detail::throw_format_error("invalid style format");
    return it;
  }
  template <class Ctx>
  auto format(const morvel::cli::engine::Style& s, Ctx& ctx) const {
    auto text = reset ? s.render_reset() : s.render();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
