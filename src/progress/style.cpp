/*
 * Turns a progress template into a list of pieces (literal text or parsed fields) once, then fills
 * those pieces from a RenderState on every redraw. `parse` checks the keys, alignment, width and
 * style words up front, so rendering never meets an unknown field. `render_field` pads each value
 * to its width by visible characters and only then wraps it in its style's escape sequence and a
 * reset. The bar and spinner draw from the character lists kept in the style. `visible_width` and
 * `truncate_visible` measure and cut text by code points, skipping escape sequences.
 */
#include "progress/style.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/process_info.hpp"
#include "process/terminal.hpp"
#include "progress/human.hpp"

#include <fmt/format.h>

namespace morvel::progress {

namespace {

// A byte of the form 10xxxxxx continues a UTF-8 sequence, so it is skipped when characters are
// counted.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Splits UTF-8 text into its characters (a stray byte is a character of its own).
std::vector<std::string> split_chars(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    // j starts one past the lead byte, so each character takes at least one byte and the loop
    // always advances.
    std::size_t j = i + 1;
    while (j < s.size() && is_continuation(static_cast<unsigned char>(s[j]))) ++j;
    out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Length of the escape sequence starting at s[i] (which is ESC).
std::size_t escape_length(std::string_view s, std::size_t i) {
  std::size_t j = i + 1;
  // A CSI sequence ("ESC [") runs through its parameters up to and including the final byte in
  // 0x40–0x7E; an unterminated one runs to the end of the text.
  if (j < s.size() && s[j] == '[') {
    ++j;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
    if (j < s.size()) ++j;
    return j - i;
  }
  // Any other escape is ESC plus the byte after it, or ESC alone when it ends the text.
  return std::min<std::size_t>(2, s.size() - i);
}

// A linear search of the eight names the template grammar allows.
std::optional<term::Color> color_named(std::string_view name) {
  static constexpr std::pair<std::string_view, term::Color> COLORS[] = {
      {"black", term::Color::Black}, {"red", term::Color::Red},       {"green", term::Color::Green},
      {"yellow", term::Color::Yellow}, {"blue", term::Color::Blue},   {"magenta", term::Color::Magenta},
      {"cyan", term::Color::Cyan},   {"white", term::Color::White}};
  for (auto [n, c] : COLORS)
    if (n == name) return c;
  return std::nullopt;
}

// `parse` refuses any key outside this list, so `render_field` only ever sees these keys.
constexpr std::string_view KEYS[] = {"prefix", "msg",           "bar", "spinner", "pos",     "len",    "percent",
                                     "bytes",  "total_bytes", "bytes_per_sec", "eta", "elapsed", "wide_msg"};

// Example: "ab" with '^' and width 5 gives a fill of 3, so one blank goes before and two after;
// text already as wide as `width` comes back unchanged.
std::string pad(std::string text, char align, std::optional<std::size_t> width) {
  if (!width) return text;
  std::size_t w = visible_width(text);
  if (w >= *width) return text;
  std::size_t fill = *width - w;
  switch (align) {
    case '>': return std::string(fill, ' ') + text;
    case '^': return std::string(fill / 2, ' ') + text + std::string(fill - fill / 2, ' ');
    default: return text + std::string(fill, ' ');
  }
}

}  // namespace

std::size_t visible_width(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      i += escape_length(s, i);
      continue;
    }
    // Only lead bytes are counted, so "é" (two bytes) has width 1.
    if (!is_continuation(static_cast<unsigned char>(s[i]))) ++n;
    ++i;
  }
  return n;
}

std::string truncate_visible(std::string_view s, std::size_t width) {
  std::string out;
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      std::size_t l = escape_length(s, i);
      out.append(s.substr(i, l));
      i += l;
      continue;
    }
    if (!is_continuation(static_cast<unsigned char>(s[i]))) {
      // The cut happens on reaching the (width+1)-th character, so escapes that come right after
      // the last kept character are still copied. Example: width 3 on "abcd" gives "abc" followed
      // by RESET.
      if (n == width) {
        out.append(term::RESET);
        return out;
      }
      ++n;
    }
    out += s[i++];
  }
  return out;
}

Result<ProgressStyle> ProgressStyle::parse(std::string_view t) {
  ProgressStyle style;
  style.m_progress_chars = split_chars("=> ");
  style.m_tick_chars = split_chars("|/-\\ ");
  std::string literal;
  // Consecutive literal text, escaped braces included, becomes one piece; it is flushed before
  // each field and once at the end.
  auto flush_literal = [&] {
    if (!literal.empty()) style.m_pieces.push_back(Piece{std::move(literal), std::nullopt});
    literal.clear();
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '}') {
      if (i + 1 < t.size() && t[i + 1] == '}') {
        literal += '}';
        ++i;
        continue;
      }
      return std::unexpected(Error::fmt("unmatched '}}' at {} in progress template \"{}\"", i, t));
    }
    if (c != '{') {
      literal += c;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '{') {
      literal += '{';
      ++i;
      continue;
    }
    // The body ends at the first '}', so no field can contain one.
    std::size_t close = t.find('}', i);
    if (close == std::string_view::npos)
      return std::unexpected(Error::fmt("unclosed field at {} in progress template \"{}\"", i, t));
    std::string_view body = t.substr(i + 1, close - i - 1);
    Field f;
    std::string_view field_format;
    if (auto colon = body.find(':'); colon != std::string_view::npos) {
      f.key = body.substr(0, colon);
      field_format = body.substr(colon + 1);
    } else {
      f.key = body;
    }
    if (std::find(std::begin(KEYS), std::end(KEYS), f.key) == std::end(KEYS))
      return std::unexpected(Error::fmt("unknown field '{}' in progress template \"{}\"", f.key, t));
    // Example: "{prefix:>13.bold}" gives the key "prefix", align '>', width 13 and the style word
    // "bold".
    if (!field_format.empty() && (field_format[0] == '<' || field_format[0] == '>' || field_format[0] == '^')) {
      f.align = field_format[0];
      field_format.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < field_format.size() && field_format[digits] >= '0' && field_format[digits] <= '9') ++digits;
    if (digits > 0) {
      // At most four digits keeps the width at 9999 or below, so `stoul` cannot overflow.
      if (digits > 4) return std::unexpected(Error::fmt("width too large in progress template \"{}\"", t));
      f.width = std::stoul(std::string(field_format.substr(0, digits)));
      field_format.remove_prefix(digits);
    }
    term::Style ts;
    while (!field_format.empty()) {
      // Each style word must follow a dot: ".bold.red" sets bold and foreground red, and a later
      // colour replaces an earlier one.
      if (field_format[0] != '.') return std::unexpected(Error::fmt("bad field '{}' in progress template \"{}\"", body, t));
      field_format.remove_prefix(1);
      std::string_view word = field_format.substr(0, field_format.find('.'));
      field_format.remove_prefix(word.size());
      if (word == "bold") ts.bold = true;
      else if (word == "dim") ts.dimmed = true;
      else if (word == "italic") ts.italic = true;
      else if (word == "underline") ts.underline = true;
      else if (auto col = color_named(word)) ts.fg = *col;
      else return std::unexpected(Error::fmt("unknown style '{}' in progress template \"{}\"", word, t));
    }
    // Stored as the escape prefix; `render_field` treats an empty string as no style.
    f.style = ts.prefix();
    flush_literal();
    style.m_pieces.push_back(Piece{{}, std::move(f)});
    // The loop's ++i then resumes just after the closing brace.
    i = close;
  }
  flush_literal();
  return style;
}

ProgressStyle ProgressStyle::with_template(std::string_view t) {
  auto r = parse(t);
  if (!r) platform::internal_error("morvel::progress", r.error().message());
  return std::move(*r);
}

ProgressStyle ProgressStyle::default_spinner() { return with_template("{spinner} {msg}"); }

ProgressStyle ProgressStyle::prefixed(std::size_t width, std::string_view template_text) {
  return with_template(fmt::format("{{prefix:>{}.bold}} {}", width, template_text));
}

ProgressStyle& ProgressStyle::progress_chars(std::string_view chars) {
  auto split = split_chars(chars);
  // Input of fewer than two characters is ignored and the previous set is kept, which keeps
  // front() and back() distinct in `render_bar`.
  if (split.size() >= 2) m_progress_chars = std::move(split);
  return *this;
}

ProgressStyle& ProgressStyle::tick_chars(std::string_view chars) {
  auto split = split_chars(chars);
  if (split.size() >= 2) m_tick_chars = std::move(split);
  return *this;
}

std::string ProgressStyle::render(const RenderState& s) const {
  std::string out;
  for (const auto& p : m_pieces) {
    if (p.field) out += render_field(*p.field, s);
    else out += p.literal;
  }
  return out;
}

std::string ProgressStyle::render_bar(std::size_t width, const RenderState& s) const {
  double fraction = 0;
  // With an unknown or zero length the bar stays empty until the bar is finished, then it is full.
  if (s.len && *s.len > 0) fraction = std::min(1.0, static_cast<double>(s.pos) / static_cast<double>(*s.len));
  else if (s.finished) fraction = 1.0;
  auto fill = static_cast<std::size_t>(std::floor(fraction * static_cast<double>(width)));
  const std::string& done = m_progress_chars.front();
  const std::string& rest = m_progress_chars.back();
  std::string out;
  for (std::size_t i = 0; i < fill; ++i) out += done;
  std::size_t used = fill;
  // Example with "=> ", width 10 and 35 of 100: fill = floor(3.5) = 3, the single head '>' takes
  // the fourth cell, and six blanks follow.
  if (fill < width && fraction > 0) {
    // Heads in the middle of the list show finer steps within one cell.
    std::size_t heads = m_progress_chars.size() - 2;
    if (heads > 0) {
      double cell = fraction * static_cast<double>(width) - static_cast<double>(fill);
      // With several heads, the fractional part of the partly filled cell picks one. A cell that
      // is 0.5 full with four heads gives index 2; the min guards the top end.
      auto idx = static_cast<std::size_t>(cell * static_cast<double>(heads));
      out += m_progress_chars[1 + std::min(idx, heads - 1)];
    } else {
      out += rest;
    }
    ++used;
  }
  for (; used < width; ++used) out += rest;
  return out;
}

std::string ProgressStyle::render_field(const Field& f, const RenderState& s) const {
  std::string text;
  const std::string& k = f.key;
  if (k == "bar") {
    // For `bar`, the width is the bar's length, so no padding is applied.
    text = render_bar(f.width.value_or(20), s);
  } else {
    // The spinner cycles through every tick character but the last, which is shown only once
    // finished; by default that is four frames and then a blank.
    if (k == "prefix") text = s.prefix;
    else if (k == "msg" || k == "wide_msg") text = s.message;
    else if (k == "spinner")
      text = s.finished ? m_tick_chars.back() : m_tick_chars[s.tick % (m_tick_chars.size() - 1)];
    else if (k == "pos") text = std::to_string(s.pos);
    else if (k == "len") text = s.len ? std::to_string(*s.len) : "?";
    else if (k == "percent") {
      // Capped at 100 when the position passes the length, and 0 while the length is unknown or
      // zero.
      std::uint64_t pct = (s.len && *s.len > 0) ? std::min<std::uint64_t>(100, s.pos * 100 / *s.len) : 0;
      text = std::to_string(pct);
    } else if (k == "bytes") text = human_bytes(s.pos);
    else if (k == "total_bytes") text = human_bytes(s.len.value_or(0));
    else if (k == "bytes_per_sec") text = human_bytes(static_cast<std::uint64_t>(std::max(0.0, s.rate))) + "/s";
    else if (k == "elapsed") text = human_duration(s.elapsed);
    else if (k == "eta") {
      std::chrono::nanoseconds eta{0};
      if (s.len && *s.len > s.pos && s.rate > 0) {
        double secs = static_cast<double>(*s.len - s.pos) / s.rate;
        // Seconds are capped at 1e9 so that the nanosecond count, at most 1e18, fits in int64.
        eta = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(secs, 1e9) * 1e9));
      }
      text = human_duration(eta);
    }
    // Padding runs on the plain text before the style is added, so escape sequences never take up
    // width.
    text = pad(std::move(text), f.align, f.width);
  }
  if (f.style.empty()) return text;
  // A reset follows each styled field, so its style does not leak into the literal text after it.
  return f.style + text + std::string(term::RESET);
}

}  // namespace morvel::progress
