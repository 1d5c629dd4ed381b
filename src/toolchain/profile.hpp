#pragma once
// Installation profiles and the installer's "none"-or-official toolchain value.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "errors/error.hpp"
#include "toolchain/desc.hpp"
#include "toolchain/names.hpp"

namespace morvel::toolchain {

// Which set of components an install brings.
enum class Profile { Minimal, Default, Complete };

inline constexpr std::array<std::string_view, 3> PROFILE_NAMES = {"minimal", "default", "complete"};

// "" and "d" give Default, "m" Minimal, "c" Complete, and the three names
// themselves; anything else is "unknown profile name: '{}'; valid profile names are: ...".
Result<Profile> profile_from_str(std::string_view text);
// Exactly one of the three names, as read from a TOML value; anything else
// is the "unknown variant" text.
std::expected<Profile, std::string> profile_visit_str(std::string_view text);
std::string_view to_string(Profile p);
std::string_view debug_name(Profile p);
// The profile names in order, joined with `separator`.
std::string profile_names(std::string_view separator);

// The installer's default toolchain: no toolchain ("none") or an official one.
using MaybeOfficialToolchainName = std::optional<PartialToolchainDesc>;

// Validates the name, takes "none" as no toolchain, and otherwise wants an
// official description (OfficialName error, the description error dropped).
NameResult<MaybeOfficialToolchainName> optional_toolchain_name_parser(std::string_view text);

}  // namespace morvel::toolchain

template <>
struct fmt::formatter<morvel::toolchain::Profile> : fmt::formatter<std::string_view> {
  auto format(morvel::toolchain::Profile p, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(morvel::toolchain::to_string(p), ctx);
  }
};
