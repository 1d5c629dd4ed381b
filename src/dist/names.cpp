/*
 * Maps each Profile to and from its manifest text; parsing only accepts exact lowercase names and
 * gives none otherwise.
 */
#include "dist/names.hpp"

namespace morvel::dist {

std::string_view to_string(Profile p) {
  switch (p) {
    case Profile::Minimal: return "minimal";
    case Profile::Default: return "default";
    case Profile::Complete: return "complete";
  }
  // Reached only for a value outside the three enumerators.
  return "default";
}

std::optional<Profile> profile_from_str(std::string_view s) {
  if (s == "minimal") return Profile::Minimal;
  if (s == "default") return Profile::Default;
  if (s == "complete") return Profile::Complete;
  return std::nullopt;
}

}  // namespace morvel::dist
