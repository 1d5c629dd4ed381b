/*
 * Style values become SGR escape sequences, and finished text can be stripped of such sequences or
 * measured without them. format_styled fills numbered placeholders with style starts, resets or
 * text. escape_length is shared by strip_ansi and display_width, so both skip exactly the same
 * bytes.
 */
#include "cli/engine/style.hpp"

#include <vector>

#include "cli/engine/internal_error.hpp"

namespace morvel::cli::engine {

std::string Style::render() const {
  std::string out;
  if (bold) out += "\x1b[1m";
  if (underline) out += "\x1b[4m";
  // Each colour's enum value is its SGR code, so Red writes "\x1b[31m".
  if (fg) out += fmt::format("\x1b[{}m", static_cast<int>(*fg));
  return out;
}

// RESET clears every attribute, so one reset ends bold, underline and colour together.
std::string Style::render_reset() const { return is_plain() ? std::string() : std::string(RESET); }

std::string Style::paint(std::string_view text) const {
  if (is_plain()) return std::string(text);
  return render() + std::string(text) + render_reset();
}

std::string format_styled(std::string_view tmpl, std::initializer_list<StyleArg> args) {
  std::string out;
  std::vector<const StyleArg*> list;
  for (const auto& a : args) list.push_back(&a);
  for (std::size_t i = 0; i < tmpl.size();) {
    // "{" digits [":#"] "}"
    if (tmpl[i] == '{') {
      std::size_t j = i + 1;
      std::size_t n = 0;
      bool digits = false;
      while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') {
        n = n * 10 + static_cast<std::size_t>(tmpl[j] - '0');
        digits = true;
        ++j;
      }
      // In "{1:#}", n is 1 and reset is set; a brace with no digits or no closing '}' is copied
      // literally, one character at a time.
      bool reset = tmpl.substr(j, 2) == ":#";
      if (reset) j += 2;
      if (digits && j < tmpl.size() && tmpl[j] == '}') {
        if (n >= list.size())
          internal_error(fmt::format("styled text names argument {} of {}", n, list.size()));
        const StyleArg& a = *list[n];
        // A text argument ignores ":#" and inserts its text either way.
        if (a.style) out += reset ? a.style->render_reset() : a.style->render();
        else out += a.text;
        i = j + 1;
        continue;
      }
    }
    out += tmpl[i++];
  }
  return out;
}

namespace {
// Length of the escape sequence starting at text[i] (text[i] is ESC).
std::size_t escape_length(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  if (j < text.size() && text[j] == '[') {
    ++j;
    // Parameter and intermediate bytes, then one final byte in @..~.
    while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
    // A CSI sequence with no final byte consumes the rest of the text.
    if (j < text.size()) ++j;
    return j - i;
  }
  // A two-byte escape (ESC and one character), or a lone ESC at the end.
  return j < text.size() ? 2 : 1;
}
}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i += escape_length(text, i);
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i += escape_length(text, i);
      continue;
    }
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so each character adds one, whatever
    // its width on screen.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++width;
    ++i;
  }
  return width;
}

}  // namespace morvel::cli::engine
