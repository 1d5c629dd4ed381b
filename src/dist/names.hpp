#pragma once
// Names this library shares with the toolchain-name layer. Target tuples are
// held as their text (compared byte by byte, as map keys); the profile is the
// installation profile of a channel manifest's "profiles" table.

#include <optional>
#include <string>
#include <string_view>

namespace morvel::dist {

using TargetTuple = std::string;

enum class Profile { Minimal, Default, Complete };

std::string_view to_string(Profile p);
std::optional<Profile> profile_from_str(std::string_view s);

}  // namespace morvel::dist
