#pragma once
// The user's persistent choices, kept in "settings.toml" in the morvel home.

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "errors/constructors.hpp"
#include "toolchain/profile.hpp"

namespace morvel::settings {

// The data layout of the morvel home; V2 is the old one that must be upgraded.
enum class MetadataVersion { V2, V12 };
enum class SelfUpdateMode { Enable, Disable, CheckOnly };
enum class AutoInstallMode { Enable, Disable };

inline constexpr std::array<std::string_view, 2> METADATA_VERSION_TEXTS = {"2", "12"};
inline constexpr std::array<std::string_view, 3> SELF_UPDATE_MODE_TEXTS = {"enable", "disable", "check-only"};
inline constexpr std::array<std::string_view, 2> AUTO_INSTALL_MODE_TEXTS = {"enable", "disable"};

std::string_view to_string(MetadataVersion v);
std::string_view to_string(SelfUpdateMode m);
std::string_view to_string(AutoInstallMode m);

struct Settings {
  MetadataVersion version = MetadataVersion::V12;
  std::optional<std::string> default_host_tuple;
  std::optional<std::string> default_toolchain;
  std::optional<toolchain::Profile> profile;
  std::map<std::string, std::string> overrides;  // canonical directory -> toolchain name
  std::optional<std::string> pgp_keys;           // not used; kept as found
  std::optional<SelfUpdateMode> auto_self_update;
  std::optional<AutoInstallMode> auto_install;

  // The error is the reader's message, with the position when it has one.
  static std::expected<Settings, errors::TomlError> parse(std::string_view toml);
  // The file's text: fixed key order, each value in the plainest TOML form
  // that holds it, and the [overrides] table last, even when empty.
  std::string stringify() const;
  std::string debug() const;
  bool operator==(const Settings&) const = default;
};

}  // namespace morvel::settings

template <>
struct fmt::formatter<morvel::settings::MetadataVersion> : fmt::formatter<std::string_view> {
  auto format(morvel::settings::MetadataVersion v, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(morvel::settings::to_string(v), ctx);
  }
};
template <>
struct fmt::formatter<morvel::settings::SelfUpdateMode> : fmt::formatter<std::string_view> {
  auto format(morvel::settings::SelfUpdateMode m, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(morvel::settings::to_string(m), ctx);
  }
};
template <>
struct fmt::formatter<morvel::settings::AutoInstallMode> : fmt::formatter<std::string_view> {
  auto format(morvel::settings::AutoInstallMode m, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(morvel::settings::to_string(m), ctx);
  }
};
