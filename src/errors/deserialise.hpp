#pragma once
// Texts of the errors raised when a settings file, toolchain file, channel
// manifest or release file holds a value of the wrong shape. Readers put
// them under their own context ("could not parse settings file: ...").

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace morvel::errors {

// "unknown variant `{found}`, expected {names}", the names as "`a`",
// "`a` or `b`", or "one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view found, std::span<const std::string_view> expected);
inline std::string unknown_variant_text(std::string_view found, std::initializer_list<std::string_view> expected) {
  return unknown_variant_text(found, std::span<const std::string_view>(expected.begin(), expected.size()));
}
// "invalid length {len}, expected {expected}"
std::string invalid_length_text(std::size_t len, std::string_view expected);

}  // namespace morvel::errors
