/*
 * Builds the quoted, escaped text used by debug forms, and the `Some(...)` or `None` form of an
 * optional text.
 */
#include "toolchain/debug_text.hpp"

#include <fmt/format.h>

namespace morvel::toolchain::detail {

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

std::string debug_optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", debug_quote(*value)) : std::string("None");
}

}  // namespace morvel::toolchain::detail
