/*
 * Checks and rewrites byte strings as UTF-8 for messages. `valid_sequence_length` is the one
 * decoder. `is_valid_utf8` walks a string with it, and `lossy_utf8` copies what it accepts, asking
 * `invalid_prefix_length` how many refused bytes one U+FFFD covers. `append_escaped`, shared by
 * `debug_quote` and `escape_controls`, splits text into sequences with it and keeps or escapes
 * each one. Every caller passes it a non-empty view.
 */
#include "errors/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace morvel::text {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when invalid.
std::size_t valid_sequence_length(std::string_view s) {
  // Reads bytes as unsigned so the range checks below hold where `char` is signed.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 would be overlong encodings of ASCII, and 0x80..0xBF are continuation bytes, so all
  // of them fall through to the refusal.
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
  // A sequence cut off by the end of the text counts as invalid.
  if (s.size() < len) return 0;
  // The second byte's range is narrowed per lead byte: E0 80 80 fails here because 0x80 < 0xA0.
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
  // Counts the lead plus each following byte that fits the same ranges, stopping at the first
  // misfit. For E2 82 'A', expected is 3, 0x82 fits, 'A' does not, so it returns 2: one U+FFFD,
  // and 'A' is kept.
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
  // Only a lower bound: each replaced run grows to three bytes.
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

bool is_control(std::string_view seq) {
  const auto c = static_cast<unsigned char>(seq[0]);
  // C0 controls and DEL; C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
  if (seq.size() == 1) return c < 0x20 || c == 0x7F;
  return seq.size() == 2 && c == 0xC2 && static_cast<unsigned char>(seq[1]) < 0xA0;  // U+0080..U+009F
}

// Appends `s` with control characters and invalid bytes escaped; `quotes`
// escapes '"' and '\\' too, `keep` lets line breaks through.
void append_escaped(std::string& out, std::string_view s, bool quotes, KeepLineBreaks keep) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_sequence_length(s.substr(i));
    if (n == 0) {
      // Escapes one byte at a time, so a bad three-byte run gives three \xNN, unlike the single
      // U+FFFD of `lossy_utf8`.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    const std::string_view seq = s.substr(i, n);
    const char c = seq[0];
    i += n;
    if (quotes && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (!is_control(seq) || (keep == KeepLineBreaks::Yes && (c == '\n' || c == '\t'))) {
      out.append(seq);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      const unsigned code = n == 1 ? static_cast<unsigned char>(c) : static_cast<unsigned char>(seq[1]);
      out += fmt::format("\\u{{{:x}}}", code);
    }
  }
}

}  // namespace

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  append_escaped(out, s, true, KeepLineBreaks::No);
  out += '"';
  return out;
}

// Scans raw bytes, so it works on invalid UTF-8 too; a lone 0x85 without its C2 lead is not
// flagged.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

std::string escape_controls(std::string_view s, KeepLineBreaks keep) {
  std::string out;
  out.reserve(s.size());
  append_escaped(out, s, false, keep);
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only ASCII letters are folded; other bytes must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string redact_userinfo(std::string_view address) {
  const auto start = address.find("//");
  if (start == std::string_view::npos) return std::string(address);
  // With no "/", "?" or "#" after the scheme, the authority runs to the end of the text.
  const auto end = std::min(address.find_first_of("/?#", start + 2), address.size());
  const auto at = address.substr(start + 2, end - start - 2).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start + 2)) + "***" + std::string(address.substr(start + 2 + at));
}

}  // namespace morvel::text
