/*
 * Formats the texts of wrong-shape errors, phrasing the list of allowed names by how many there
 * are.
 */
#include "errors/deserialise.hpp"

#include <fmt/format.h>

namespace morvel::errors {

std::string unknown_variant_text(std::string_view found, std::span<const std::string_view> expected) {
  switch (expected.size()) {
    case 0: return fmt::format("unknown variant `{}`, there are no variants", found);
    case 1: return fmt::format("unknown variant `{}`, expected `{}`", found, expected[0]);
    case 2: return fmt::format("unknown variant `{}`, expected `{}` or `{}`", found, expected[0], expected[1]);
    // With three or more names, each is back-quoted and joined by ", ": {"a","b","c"} gives
    // "expected one of `a`, `b`, `c`".
    default: {
      std::string names;
      for (auto name : expected) {
        if (!names.empty()) names += ", ";
        names += fmt::format("`{}`", name);
      }
      return fmt::format("unknown variant `{}`, expected one of {}", found, names);
    }
  }
}

std::string invalid_length_text(std::size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

}  // namespace morvel::errors
