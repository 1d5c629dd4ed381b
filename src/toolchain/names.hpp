#pragma once
// The names a toolchain goes by. An installed toolchain is either official
// (a complete description, also its directory name) or custom (a directory
// linked under a name of the user's choice); a toolchain outside the
// toolchains directory is named by its path.

#include <compare>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "errors/error.hpp"
#include "toolchain/desc.hpp"
#include "toolchain/name_error.hpp"
#include "toolchain/target_tuple.hpp"

namespace morvel::toolchain {

template <class T>
using NameResult = std::expected<T, ToolchainNameError>;

namespace names {
// First step of every name parse: refuses a leading '+', removes trailing
// '/' characters and refuses what is then empty. The result views `text`.
NameResult<std::string_view> validate(std::string_view text);
}  // namespace names

// A linked toolchain's name: not empty, not an official description, not
// "none", not "." or "..", and without '/' or '\'.
class CustomToolchainName {
 public:
  static NameResult<CustomToolchainName> parse(std::string_view text);

  const std::string& str() const { return m_name; }
  const std::string& to_string() const { return m_name; }
  std::string debug() const;
  bool operator==(const CustomToolchainName&) const = default;
  auto operator<=>(const CustomToolchainName&) const = default;

 private:
  explicit CustomToolchainName(std::string n) : m_name(std::move(n)) {}
  std::string m_name;
};

// The name of an installed or installable toolchain; its text form is the
// toolchain's directory name. Every official name sorts before every custom one.
class ToolchainName {
 public:
  ToolchainName(ToolchainDesc d) : m_value(std::move(d)) {}
  ToolchainName(CustomToolchainName c) : m_value(std::move(c)) {}

  // An official name must carry a target; it is taken without testing it
  // against the target words (directory names are trusted as written).
  static NameResult<ToolchainName> parse(std::string_view text);

  const ToolchainDesc* official() const { return std::get_if<ToolchainDesc>(&m_value); }
  const CustomToolchainName* custom() const { return std::get_if<CustomToolchainName>(&m_value); }

  std::string to_string() const;
  std::string debug() const;
  bool operator==(const ToolchainName&) const = default;
  std::strong_ordering operator<=>(const ToolchainName&) const = default;

 private:
  std::variant<ToolchainDesc, CustomToolchainName> m_value;
};

// Whether `names` holds one equal to `name`.
bool contains(const std::vector<ToolchainName>& names, const ToolchainName& name);

// A name as typed, before completion with a host tuple.
class ResolvableToolchainName {
 public:
  ResolvableToolchainName(PartialToolchainDesc d) : m_value(std::move(d)) {}
  ResolvableToolchainName(CustomToolchainName c) : m_value(std::move(c)) {}

  static NameResult<ResolvableToolchainName> parse(std::string_view text);
  // A custom name stays as it is; an official one is completed with `host`.
  Result<ToolchainName> resolve(const TargetTuple& host) const;

  const PartialToolchainDesc* official() const { return std::get_if<PartialToolchainDesc>(&m_value); }
  const CustomToolchainName* custom() const { return std::get_if<CustomToolchainName>(&m_value); }

  std::string to_string() const;
  std::string debug() const;
  bool operator==(const ResolvableToolchainName&) const = default;

 private:
  std::variant<PartialToolchainDesc, CustomToolchainName> m_value;
};

// A toolchain that lives outside the toolchains directory, by its path.
class PathBasedToolchainName {
 public:
  // Needs an absolute path with a separator whose "bin" is a directory.
  static NameResult<PathBasedToolchainName> parse(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return m_path; }
  const std::string& to_string() const { return m_text; }
  std::string debug() const;
  bool operator==(const PathBasedToolchainName&) const = default;

 private:
  PathBasedToolchainName(std::filesystem::path p, std::string t) : m_path(std::move(p)), m_text(std::move(t)) {}
  std::filesystem::path m_path;
  std::string m_text;
};

// A toolchain by name or by path.
class LocalToolchainName {
 public:
  LocalToolchainName(ToolchainName n) : m_value(std::move(n)) {}
  LocalToolchainName(ToolchainDesc d) : m_value(ToolchainName(std::move(d))) {}
  LocalToolchainName(CustomToolchainName c) : m_value(ToolchainName(std::move(c))) {}
  LocalToolchainName(PathBasedToolchainName p) : m_value(std::move(p)) {}

  const ToolchainName* named() const { return std::get_if<ToolchainName>(&m_value); }
  const PathBasedToolchainName* path() const { return std::get_if<PathBasedToolchainName>(&m_value); }

  std::string to_string() const;
  std::string debug() const;
  bool operator==(const LocalToolchainName&) const = default;

 private:
  std::variant<ToolchainName, PathBasedToolchainName> m_value;
};

// A toolchain named for a command that also accepts a directory (and the
// value of MORVEL_TOOLCHAIN), before completion with a host tuple.
class ResolvableLocalToolchainName {
 public:
  ResolvableLocalToolchainName(ResolvableToolchainName n) : m_value(std::move(n)) {}
  ResolvableLocalToolchainName(PathBasedToolchainName p) : m_value(std::move(p)) {}

  // A path stays a path; names resolve as ResolvableToolchainName does.
  Result<LocalToolchainName> resolve(const TargetTuple& host) const;

  const ResolvableToolchainName* named() const { return std::get_if<ResolvableToolchainName>(&m_value); }
  const PathBasedToolchainName* path() const { return std::get_if<PathBasedToolchainName>(&m_value); }

  std::string to_string() const;
  std::string debug() const;
  bool operator==(const ResolvableLocalToolchainName&) const = default;

 private:
  std::variant<ResolvableToolchainName, PathBasedToolchainName> m_value;
};

}  // namespace morvel::toolchain

#define MORVEL_TOOLCHAIN_DISPLAY(T)                                                \
  template <>                                                                      \
  struct fmt::formatter<T> : fmt::formatter<std::string> {                         \
    auto format(const T& v, format_context& ctx) const {                           \
      return fmt::formatter<std::string>::format(std::string(v.to_string()), ctx); \
    }                                                                              \
  };
MORVEL_TOOLCHAIN_DISPLAY(morvel::toolchain::CustomToolchainName)
MORVEL_TOOLCHAIN_DISPLAY(morvel::toolchain::ToolchainName)
MORVEL_TOOLCHAIN_DISPLAY(morvel::toolchain::ResolvableToolchainName)
MORVEL_TOOLCHAIN_DISPLAY(morvel::toolchain::PathBasedToolchainName)
MORVEL_TOOLCHAIN_DISPLAY(morvel::toolchain::LocalToolchainName)
MORVEL_TOOLCHAIN_DISPLAY(morvel::toolchain::ResolvableLocalToolchainName)
#undef MORVEL_TOOLCHAIN_DISPLAY
