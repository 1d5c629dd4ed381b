#include "errors/text.hpp"

#include <fmt/format.h>

namespace morvel::text {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when invalid.
std::size_t valid_sequence_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;      // no overlong forms
    if (c == 0xED) hi = 0x9F;      // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;      // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return len;
}

// Length of the maximal prefix of an invalid sequence that could have begun a
// valid one; each such prefix becomes one replacement character.
std::size_t invalid_prefix_length(std::string_view s) {
  auto first = static_cast<unsigned char>(s[0]);
  std::size_t expected = (first >= 0xC2 && first <= 0xDF)   ? 2
                         : (first >= 0xE0 && first <= 0xEF) ? 3
                         : (first >= 0xF0 && first <= 0xF4) ? 4
                                                            : 1;
  std::size_t n = 1;
  while (n < expected && n < s.size()) {
    auto c = static_cast<unsigned char>(s[n]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (n == 1) {
      if (first == 0xE0) lo = 0xA0;
      if (first == 0xED) hi = 0x9F;
      if (first == 0xF0) lo = 0x90;
      if (first == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi) break;
    ++n;
  }
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = valid_sequence_length(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    std::size_t n = valid_sequence_length(s);
    if (n > 0) {
      out.append(s.substr(0, n));
    } else {
      n = invalid_prefix_length(s);
      out += "\xEF\xBF\xBD";
    }
    s.remove_prefix(n);
  }
  return out;
}

std::string display(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

namespace {
enum class Quotes { Escape, Keep };

// A C1 control character (U+0080 to U+009F), which terminals also obey.
bool is_c1(std::string_view seq) {
  return seq.size() == 2 && static_cast<unsigned char>(seq[0]) == 0xC2 && static_cast<unsigned char>(seq[1]) < 0xA0;
}

// Writes `s` with control characters as \n, \r, \t, \0 or \u{..} and bytes
// that are not valid UTF-8 as \xNN; with Quotes::Escape, '"' and '\\' too.
std::string escaped(std::string_view s, Quotes quotes) {
  bool q = quotes == Quotes::Escape;
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_sequence_length(s.substr(i));
    if (n == 0) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    char c = s[i];
    if (n > 1 && is_c1(s.substr(i, n))) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
    else if (n > 1) out.append(s.substr(i, n));
    else if (q && c == '"') out += "\\\"";
    else if (q && c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\0') out += "\\0";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
    else out += c;
    i += n;
  }
  return out;
}
}  // namespace

std::string debug_quote(std::string_view s) { return "\"" + escaped(s, Quotes::Escape) + "\""; }

std::string escape_controls(std::string_view s) { return escaped(s, Quotes::Keep); }

bool has_controls(std::string_view s) { return escaped(s, Quotes::Keep) != s; }

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace morvel::text
