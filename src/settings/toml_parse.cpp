// The nesting measure is a small scan that knows just enough TOML to tell
// keys from values: strings (basic, literal, and their multi-line forms) and
// comments are skipped, a run of dot-separated key parts counts one level per
// dot, a table header sets the level its keys start from, and every open
// inline table or array adds a level on top of the key it is the value of.
// Anything that is neither a key part nor a separator ends a run, so the dots
// of numbers and dates ("1.5", "07:32:00.99") never add up.

#include "settings/toml_parse.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace morvel::settings {
namespace {

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ' ' || c == '\t' || c == '\r';
}

class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : m_text(text) {}

  std::optional<errors::TomlError> run() {
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos];
      if (c == '"' || c == '\'') {
        if (!skip_string(c)) return std::nullopt;  // unterminated: the reader says so
        m_line_start = false;
        continue;
      }
      if (c == '#') {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
        continue;
      }
      if (auto err = step(c)) return err;
      advance();
    }
    return std::nullopt;
  }

 private:
  std::optional<errors::TomlError> step(char c) {
    const bool at_line_start = m_line_start;
    if (c != ' ' && c != '\t' && c != '\r') m_line_start = false;
    switch (c) {
      case '\n':
        m_run = 0;
        m_line_start = true;
        return std::nullopt;
      case '.': ++m_run; return check(base() + m_run + 1);
      case '=':
        m_key_depth = m_run + 1;
        m_run = 0;
        return std::nullopt;
      case '[':
        if (at_line_start && m_open.empty()) {
          // A table header ("[a.b]" or "[[a.b]]"): its keys start at the top.
          m_in_header = true;
          m_header_depth = 0;
          m_run = 0;
          return std::nullopt;
        }
        [[fallthrough]];
      case '{':
        m_open.push_back(base() + m_key_depth + 1);
        m_key_depth = 0;
        m_run = 0;
        return check(m_open.back());
      case ']':
        if (m_in_header) {
          m_in_header = false;
          m_header_depth = m_run + 1;
          m_run = 0;
          return std::nullopt;
        }
        [[fallthrough]];
      case '}':
        if (!m_open.empty()) m_open.pop_back();
        m_run = 0;
        m_key_depth = 0;
        return std::nullopt;
      case ',':
        m_run = 0;
        m_key_depth = 0;
        return std::nullopt;
      default:
        if (!is_key_char(c)) m_run = 0;
        return std::nullopt;
    }
  }

  // The level a key part at this point starts from.
  std::size_t base() const {
    if (m_in_header) return 0;
    return m_open.empty() ? m_header_depth : m_open.back();
  }

  std::optional<errors::TomlError> check(std::size_t depth) const {
    if (depth <= TOML_MAX_NESTING) return std::nullopt;
    return errors::TomlError{fmt::format("keys, tables and arrays nested more than {} levels deep at line {}, column {}",
                                         TOML_MAX_NESTING, m_line, m_column)};
  }

  void advance() {
    if (m_text[m_pos] == '\n') {
      ++m_line;
      m_column = 1;
    } else if ((static_cast<unsigned char>(m_text[m_pos]) & 0xC0) != 0x80) {
      ++m_column;  // columns count characters, not bytes
    }
    ++m_pos;
  }

  // Moves past the string that starts here; false when it never ends.
  bool skip_string(char quote) {
    const bool basic = quote == '"';
    const bool multi = m_text.substr(m_pos, 3) == std::string(3, quote);
    for (int i = 0; i < (multi ? 3 : 1); ++i) advance();
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos];
      if (basic && c == '\\') {
        advance();
        if (m_pos < m_text.size()) advance();
        continue;
      }
      if (!multi && c == '\n') return false;
      if (c == quote && (!multi || m_text.substr(m_pos, 3) == std::string(3, quote))) {
        for (int i = 0; i < (multi ? 3 : 1); ++i) advance();
        // A multi-line string may end in up to two more quotes of its own.
        while (multi && m_pos < m_text.size() && m_text[m_pos] == quote) advance();
        return true;
      }
      advance();
    }
    return false;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  std::size_t m_line = 1, m_column = 1;
  bool m_line_start = true;
  bool m_in_header = false;
  std::size_t m_run = 0;           // dots in the key being read
  std::size_t m_key_depth = 0;     // levels of the last complete key
  std::size_t m_header_depth = 0;  // levels of the current table header
  std::vector<std::size_t> m_open; // level of each open inline table or array
};

// The reader quotes a key in some messages ("cannot redefine existing table
// 'a.b'", "cannot insert 'a.b' into existing inline table") as it recorded
// the key's text while reading it, and that record is off for a quoted
// segment: the reader takes the segment's first two characters to tell a
// string from a multi-line one, steps back and reads them again, so both
// readings are recorded ('abc."dede"' for `abc."de"`), and the blank after
// the segment is kept. Whether this reader doubles is asked of it once.
bool reader_doubles_quoted_keys() {
  static const bool doubles = [] {
    try {
      (void)toml::parse("[\"ab\"]\n[\"ab\"]\n");
    } catch (const toml::parse_error& e) {
      return std::string_view(e.description()).find("abab") != std::string_view::npos;
    }
    return false;
  }();
  return doubles;
}

// The end of the character that starts at `at` (UTF-8).
std::size_t next_char(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// The key as written, blanks between segments left out: each quoted segment
// once, quotes and escapes as they were.
std::string mended_key(std::string_view recorded, bool doubled) {
  std::string out;
  std::size_t i = 0;
  while (i < recorded.size()) {
    const char c = recorded[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    out += c;
    ++i;
    if (c != '"' && c != '\'') continue;
    if (doubled) {
      // The first reading of the first two characters; the second follows
      // it (cut short when the record ends there).
      const std::size_t first = next_char(recorded, next_char(recorded, i));
      const std::string_view pair = recorded.substr(i, first - i);
      if (pair.starts_with(recorded.substr(first, pair.size()))) i = first;
    }
    while (i < recorded.size()) {
      const char d = recorded[i];
      const std::size_t len = c == '"' && d == '\\' ? 2 : 1;
      out += recorded.substr(i, len);
      i += len;
      if (d == c) break;
    }
  }
  return out;
}

// The reader's description with the key it quotes mended.
std::string description_of(const toml::parse_error& e) {
  std::string text(e.description());
  std::size_t from = text.find("cannot redefine existing ");
  if (from == std::string::npos) from = text.find("cannot insert '");
  if (from == std::string::npos) return text;
  const std::size_t open = text.find('\'', from), close = text.rfind('\'');
  if (open == std::string::npos || close <= open) return text;
  return text.substr(0, open + 1) +
         mended_key(std::string_view(text).substr(open + 1, close - open - 1), reader_doubles_quoted_keys()) +
         text.substr(close);
}

}  // namespace

std::optional<errors::TomlError> toml_nesting_error(std::string_view text) { return NestingScan(text).run(); }

std::expected<toml::table, errors::TomlError> parse_toml(std::string_view text) {
  if (auto err = toml_nesting_error(text)) return std::unexpected(std::move(*err));
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(errors::toml_error(description_of(e), e.source().begin.line, e.source().begin.column));
  }
}

}  // namespace morvel::settings
