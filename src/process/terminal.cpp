#include "process/terminal.hpp"

#include <limits>

#include "errors/parse_int.hpp"
#include "errors/text.hpp"
#include "platform/terminal.hpp"
#include "process/process.hpp"

namespace morvel {

namespace term {

std::string Style::prefix() const {
  std::string codes;
  auto add = [&](std::string_view c) {
    if (!codes.empty()) codes += ';';
    codes += c;
  };
  if (bold) add("1");
  if (dimmed) add("2");
  if (italic) add("3");
  if (underline) add("4");
  if (fg) add(std::to_string(30 + static_cast<int>(*fg)));
  if (codes.empty()) return {};
  return "\x1b[" + codes + "m";
}

std::string Style::paint(std::string_view text) const {
  std::string p = prefix();
  if (p.empty()) return std::string(text);
  p.append(text);
  p.append(RESET);
  return p;
}

}  // namespace term

namespace {

// The text without its escape sequences: all of them, or only those that
// set colours and styles (SGR, a control sequence ending in 'm').
std::string without_escapes(std::string_view s, bool colours_only) {
  constexpr char ESC = '\x1b';
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != ESC) {
      out += s[i++];
      continue;
    }
    const std::size_t start = i;
    ++i;  // ESC
    if (i >= s.size()) break;
    char c = s[i];
    if (c == '[') {
      // Control sequence: parameters and intermediates, then one final byte.
      ++i;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
      if (i == s.size()) break;
      if (colours_only && s[i] != 'm') out.append(s.substr(start, i + 1 - start));
      ++i;
    } else if (colours_only) {
      out += ESC;
    } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
      // String sequence: up to BEL (OSC only) or the string terminator ESC '\'.
      ++i;
      while (i < s.size()) {
        if (c == ']' && s[i] == '\x07') {
          ++i;
          break;
        }
        if (s[i] == ESC && i + 1 < s.size() && s[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      // Two-character sequence, possibly with intermediates (ESC ( B).
      while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
      if (i < s.size()) ++i;
    }
  }
  return out;
}

}  // namespace

std::string strip_escapes(std::string_view text) { return without_escapes(text, false); }
std::string strip_colours(std::string_view text) { return without_escapes(text, true); }

namespace {

bool is_set(const Process& p, std::string_view name) {
  auto v = p.var(name);
  return v || v.error().kind == VarError::Kind::NotUnicode;
}

bool is_set_non_empty(const Process& p, std::string_view name) { return p.var_os(name).has_value(); }

// Whether colour is on for an automatic choice, by the usual conventions of
// NO_COLOR, CLICOLOR_FORCE, CLICOLOR, TERM and CI.
bool auto_color_on(const Process& p, bool is_a_tty) {
  if (is_set_non_empty(p, "NO_COLOR")) return false;
  if (is_set_non_empty(p, "CLICOLOR_FORCE")) return true;
  auto clicolor = p.var("CLICOLOR");
  if (clicolor && *clicolor == "0") return false;
  if (!is_a_tty) return false;
  auto term_var = p.var("TERM");
  if (!term_var) return !is_set(p, "TERM");
  if (*term_var == "dumb") return is_set(p, "CLICOLOR") || is_set(p, "CI");
  return true;
}

}  // namespace

ColorableTerminal::ColorableTerminal(const Process& process, StreamKind stream, bool is_a_tty)
    : ColorableTerminal(process, stream == StreamKind::Stdout ? stdout : stderr, is_a_tty) {}

ColorableTerminal::ColorableTerminal(const Process& process, std::FILE* file, bool is_a_tty)
    : m_file(file), m_is_a_tty(is_a_tty) {
  auto choice = process.var("MORVEL_TERM_COLOR");
  if (choice && text::eq_ignore_ascii_case(*choice, "always")) m_color_choice = ColorChoice::Always;
  else if (choice && text::eq_ignore_ascii_case(*choice, "never")) m_color_choice = ColorChoice::Never;
  else m_color_choice = is_a_tty ? ColorChoice::Auto : ColorChoice::Never;

  bool on = m_color_choice == ColorChoice::Always ||
            (m_color_choice == ColorChoice::Auto && auto_color_on(process, is_a_tty));
  // A POSIX terminal interprets the sequences itself: nothing to translate.
  // Without colour only colour goes: a terminal still moves its cursor, so
  // progress redraws in place, unless it is dumb.
  auto term_var = process.var("TERM");
  const bool dumb = term_var && *term_var == "dumb";
  if (on) m_kind = WriterKind::PassThrough;
  else m_kind = is_a_tty && !dumb ? WriterKind::StripColours : WriterKind::Strip;
  m_moves_cursor = m_kind != WriterKind::Strip && !dumb;

  if (auto w = process.var("MORVEL_TERM_WIDTH")) {
    auto n = parse_unsigned(*w, std::numeric_limits<std::uint16_t>::max());
    if (n && *n > 0) m_width = static_cast<std::uint16_t>(*n);
  }
}

ColorableTerminal::Guard::Guard(const ColorableTerminal& t) : m_file(t.m_file), m_kind(t.m_kind) {
  ::flockfile(m_file);
}
ColorableTerminal::Guard::~Guard() { ::funlockfile(m_file); }
IoResult ColorableTerminal::Guard::write(std::string_view text) { return raw_write(m_file, m_kind, text); }
IoResult ColorableTerminal::Guard::flush() { return raw_flush(m_file); }

std::uint16_t ColorableTerminal::width() const {
  if (m_width) return *m_width;
  // The window of standard output decides, whichever stream this writes to.
  return platform::terminal_width(platform::StdStream::Stdout).value_or(79);
}

static std::string cursor_move(std::size_t n, char code) { return fmt::format("\x1b[{}{}", n, code); }

IoResult ColorableTerminal::move_cursor_up(std::size_t n) const {
  return n == 0 ? IoResult{} : locked_write(cursor_move(n, 'A'));
}
IoResult ColorableTerminal::move_cursor_down(std::size_t n) const {
  return n == 0 ? IoResult{} : locked_write(cursor_move(n, 'B'));
}
IoResult ColorableTerminal::move_cursor_right(std::size_t n) const {
  return n == 0 ? IoResult{} : locked_write(cursor_move(n, 'C'));
}
IoResult ColorableTerminal::move_cursor_left(std::size_t n) const {
  return n == 0 ? IoResult{} : locked_write(cursor_move(n, 'D'));
}

IoResult ColorableTerminal::write_line(std::string_view text) const {
  std::string line(text);
  line += '\n';
  return locked_write(line);
}
IoResult ColorableTerminal::write_str(std::string_view text) const { return locked_write(text); }
IoResult ColorableTerminal::clear_line() const { return locked_write("\r\x1b[2K"); }
IoResult ColorableTerminal::flush() const { return locked_write({}); }

IoResult ColorableTerminal::raw_write(std::FILE* file, WriterKind kind, std::string_view text) {
  if (text.empty()) return {};
  std::string stripped;
  if (kind != WriterKind::PassThrough) {
    stripped = kind == WriterKind::Strip ? strip_escapes(text) : strip_colours(text);
    text = stripped;
    if (text.empty()) return {};
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    IoError e = IoError::last();
    std::clearerr(file);
    return std::unexpected(e.code ? e : IoError::other("failed to write whole buffer"));
  }
  // Like a line-buffered stream: a finished line goes out now, so a closed
  // or full stream shows up as this write's error, not later at exit.
  if (text.find('\n') != std::string_view::npos) return raw_flush(file);
  return {};
}

IoResult ColorableTerminal::raw_flush(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0) {
    IoError e = IoError::last();
    std::clearerr(file);
    return std::unexpected(e.code ? e : IoError::other("failed to flush"));
  }
  return {};
}

IoResult ColorableTerminal::locked_write(std::string_view text) const {
  Guard g(*this);
  if (auto r = g.write(text); !r) return r;
  return g.flush();
}

}  // namespace morvel
