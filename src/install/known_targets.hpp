#pragma once
// The target platforms the Zarn compiler knows, whether or not a channel
// builds its standard library for them. Adding a target that a channel does
// not offer is then told apart: a known platform is "unavailable", anything
// else is "unknown" and gets a suggestion.

#include <optional>
#include <span>
#include <string_view>

namespace morvel::install {

// The catalogue's tuple equal to `tuple` (byte for byte), if any.
std::optional<std::string_view> find_known_target(std::string_view tuple);
// Every tuple, sorted byte by byte.
std::span<const std::string_view> known_targets();

}  // namespace morvel::install
