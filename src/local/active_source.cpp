/*
 * Text and conversions for why a toolchain is active and what an override holds. fmt_display gives
 * a message per source kind, env_value a short tag for a child tool, and OverrideConfig moves
 * between names and the three override forms.
 */
#include "local/active_source.hpp"

#include <fmt/format.h>

#include "errors/text.hpp"

namespace morvel::local {

std::string ActiveSource::fmt_display() const {
  switch (m_kind) {
    case Kind::Default: return "it's the default toolchain";
    case Kind::Environment: return "overridden by environment variable MORVEL_TOOLCHAIN";
    case Kind::CommandLine: return "overridden by +toolchain on the command line";
    case Kind::DirectoryOverride: return fmt::format("directory override for '{}'", text::display(m_path));
    case Kind::ToolchainFileOverride: return fmt::format("overridden by '{}'", text::display(m_path));
  }
  return {};
}

std::string_view ActiveSource::env_value() const {
  switch (m_kind) {
    case Kind::Default: return "default";
    case Kind::Environment: return "env";
    case Kind::CommandLine: return "cli";
    case Kind::DirectoryOverride: return "path-override";
    case Kind::ToolchainFileOverride: return "toolchain-file";
  }
  return {};
}

// A custom name becomes the custom form; an official one becomes an OfficialOverride with empty
// lists and no profile.
OverrideConfig OverrideConfig::from_name(toolchain::ToolchainName name) {
  if (const auto* c = name.custom()) return OverrideConfig{*c};
  return OverrideConfig{OfficialOverride{*name.official(), {}, {}, std::nullopt}};
}

OverrideConfig OverrideConfig::from_local_name(toolchain::LocalToolchainName name) {
  // A path name is kept as a path override; any other is a named toolchain and goes through
  // from_name.
  if (const auto* p = name.path()) return OverrideConfig{*p};
  return from_name(*name.named());
}

toolchain::LocalToolchainName OverrideConfig::into_local_name() const {
  return std::visit(
      [](const auto& v) -> toolchain::LocalToolchainName {
        using T = std::decay_t<decltype(v)>;
        // An official override reduces to its description; the other two forms are already local
        // names.
        if constexpr (std::is_same_v<T, OfficialOverride>) return toolchain::LocalToolchainName(v.toolchain);
        else return toolchain::LocalToolchainName(v);
      },
      value);
}

}  // namespace morvel::local
