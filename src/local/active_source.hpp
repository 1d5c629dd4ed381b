#pragma once
// Why a toolchain is the active one, and what the override lookup found
// before it is reduced to a name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolchain/names.hpp"
#include "toolchain/profile.hpp"

namespace morvel::local {

class ActiveSource {
 public:
  enum class Kind { Default, Environment, CommandLine, DirectoryOverride, ToolchainFileOverride };

  static ActiveSource default_toolchain() { return ActiveSource(Kind::Default, {}); }
  static ActiveSource environment() { return ActiveSource(Kind::Environment, {}); }
  static ActiveSource command_line() { return ActiveSource(Kind::CommandLine, {}); }
  // `dir` as the walk formed it (not canonical).
  static ActiveSource directory_override(std::filesystem::path dir) {
    return ActiveSource(Kind::DirectoryOverride, std::move(dir));
  }
  // The file's folder joined with its name (not canonical).
  static ActiveSource toolchain_file(std::filesystem::path file) {
    return ActiveSource(Kind::ToolchainFileOverride, std::move(file));
  }

  Kind kind() const { return m_kind; }
  // The directory or file of the last two kinds; empty for the others.
  const std::filesystem::path& path() const { return m_path; }

  // "it's the default toolchain", "overridden by '...'", ...
  std::string fmt_display() const;
  // The value of MORVEL_TOOLCHAIN_SOURCE for a tool: "default", "env",
  // "cli", "path-override" or "toolchain-file".
  std::string_view env_value() const;
  bool operator==(const ActiveSource&) const = default;

 private:
  ActiveSource(Kind k, std::filesystem::path p) : m_kind(k), m_path(std::move(p)) {}
  Kind m_kind;
  std::filesystem::path m_path;
};

// An official toolchain as an override names it; only a toolchain file fills
// the components, targets and profile.
struct OfficialOverride {
  toolchain::ToolchainDesc toolchain;
  std::vector<std::string> components;
  std::vector<std::string> targets;
  std::optional<toolchain::Profile> profile;
};

struct OverrideConfig {
  std::variant<toolchain::PathBasedToolchainName, toolchain::CustomToolchainName, OfficialOverride> value;

  // From a name without options (command line, environment, settings entry).
  static OverrideConfig from_name(toolchain::ToolchainName name);
  static OverrideConfig from_local_name(toolchain::LocalToolchainName name);

  const OfficialOverride* official() const { return std::get_if<OfficialOverride>(&value); }
  // The name alone; components, targets and profile are dropped.
  toolchain::LocalToolchainName into_local_name() const;
};

}  // namespace morvel::local
