/*
 * Parses decimal counts and describes their failures. `parse_unsigned` produces only the Empty,
 * InvalidDigit and PosOverflow kinds; `message` and `debug` turn a kind into the user text or the
 * debug form.
 */
#include "errors/parse_int.hpp"

#include <fmt/format.h>

namespace morvel {

std::string ParseIntError::message() const {
  switch (kind) {
    case Kind::Empty: return "cannot parse integer from empty string";
    case Kind::InvalidDigit: return "invalid digit found in string";
    case Kind::PosOverflow: return "number too large to fit in target type";
    case Kind::NegOverflow: return "number too small to fit in target type";
    case Kind::Zero: return "number would be zero for non-zero type";
  }
  // Reached only for a `kind` value outside the listed enumerators.
  return "invalid integer";
}

std::string ParseIntError::debug() const {
  // Indexed by the enumerator's position, so this list must stay in the same order as `Kind`.
  static constexpr std::string_view names[] = {"Empty", "InvalidDigit", "PosOverflow", "NegOverflow", "Zero"};
  return fmt::format("ParseIntError {{ kind: {} }}", names[static_cast<int>(kind)]);
}

std::expected<std::uint64_t, ParseIntError> parse_unsigned(std::string_view text, std::uint64_t max) {
  using K = ParseIntError::Kind;
  if (text.empty()) return std::unexpected(ParseIntError{K::Empty});
  // A lone "+" leaves nothing and counts as an invalid digit, not as empty.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(ParseIntError{K::InvalidDigit});
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(ParseIntError{K::InvalidDigit});
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests `value * 10 + digit <= max` without overflowing. With max 255, "256" reaches value 25
    // and digit 6: (255 - 6) / 10 = 24 < 25 gives PosOverflow, while "255" gives 25 <= 25 and
    // passes.
    if (digit > max || value > (max - digit) / 10) return std::unexpected(ParseIntError{K::PosOverflow});
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace morvel
