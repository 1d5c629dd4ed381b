#pragma once
// Counts read from environment variables: decimal digits with at most one
// leading "+", nothing else. ParseIntError names what was wrong.

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

namespace morvel {

struct ParseIntError {
  enum class Kind { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };
  Kind kind;

  std::string message() const;
  std::string debug() const;
};

// An unsigned decimal number no larger than `max`.
std::expected<std::uint64_t, ParseIntError> parse_unsigned(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

}  // namespace morvel
