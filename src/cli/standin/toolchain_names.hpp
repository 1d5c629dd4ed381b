/*
 * Declares the toolchain-name value types that command-line values are parsed into, the error they
 * report, and the profile and setting enumerations with their texts. Each name type is built by a
 * static parse that returns the value or an error. The wider names are std::variant wrappers over
 * narrower ones: ResolvableToolchainName holds an official description or a custom name, and
 * ResolvableLocalToolchainName holds one of those or a path. Callers get an alternative back
 * through pointer accessors that return null when the other one is held.
 */
#pragma once
// Temporary stand-in for the toolchain-name and settings services that are
// being built in src/toolchain, src/settings and src/config. It mirrors their
// names and the behaviour the command line relies on, with a simplified
// description grammar, and is deleted once those libraries land.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "errors/error.hpp"

namespace morvel::toolchain {

// The error every NameResult carries: kind says which form of name was refused and text keeps the
// input. The value parsers use message() as the error text shown for a refusal.
struct ToolchainNameError {
  enum class Kind { OfficialName, CustomName, PathToolchain, PathToolchainRelative, ToolchainPath, ToolchainName, PlusPrefix };
  Kind kind;
  std::string text;
  std::string message() const;
};

// A value or a ToolchainNameError. PartialToolchainDesc::parse and Cfg::env_override_parse return
// the project's Result instead, so their failures have a different error type.
template <class T>
using NameResult = std::expected<T, ToolchainNameError>;

namespace names {
// Returns a view on success. MaybeUnresolvedToolchainName::parse runs its later checks on this
// returned view rather than on its own input.
NameResult<std::string_view> validate(std::string_view text);
}

// Holds the description only as its raw text, so to_string and the defaulted equality both work on
// that text alone.
struct PartialToolchainDesc {
  std::string text;
  static Result<PartialToolchainDesc> parse(std::string_view text);
  std::string to_string() const { return text; }
  bool operator==(const PartialToolchainDesc&) const = default;
};

// Like PathBasedToolchainName, it is a single string with a private constructor, so its only
// source of new values is parse.
class CustomToolchainName {
 public:
  static NameResult<CustomToolchainName> parse(std::string_view text);
  const std::string& str() const { return m_name; }
  const std::string& to_string() const { return m_name; }
  bool operator==(const CustomToolchainName&) const = default;

 private:
  // Private, so apart from copies a CustomToolchainName can come only from parse.
  explicit CustomToolchainName(std::string n) : m_name(std::move(n)) {}
  std::string m_name;
};

class ResolvableToolchainName {
 public:
  // Both constructors are implicit, so either alternative converts directly to a
  // ResolvableToolchainName.
  ResolvableToolchainName(PartialToolchainDesc d) : m_value(std::move(d)) {}
  ResolvableToolchainName(CustomToolchainName c) : m_value(std::move(c)) {}
  static NameResult<ResolvableToolchainName> parse(std::string_view text);
  // Each accessor returns null unless the variant holds that alternative; the pointer stays valid
  // only while this object lives.
  const PartialToolchainDesc* official() const { return std::get_if<PartialToolchainDesc>(&m_value); }
  const CustomToolchainName* custom() const { return std::get_if<CustomToolchainName>(&m_value); }
  std::string to_string() const;
  bool operator==(const ResolvableToolchainName&) const = default;

 private:
  std::variant<PartialToolchainDesc, CustomToolchainName> m_value;
};

class PathBasedToolchainName {
 public:
  static NameResult<PathBasedToolchainName> parse(const std::filesystem::path& path);
  const std::filesystem::path& path() const { return m_path; }
  std::string to_string() const { return m_path.string(); }
  bool operator==(const PathBasedToolchainName&) const = default;

 private:
  // As with CustomToolchainName, only parse creates new values.
  explicit PathBasedToolchainName(std::filesystem::path p) : m_path(std::move(p)) {}
  std::filesystem::path m_path;
};

class ResolvableLocalToolchainName {
 public:
  ResolvableLocalToolchainName(ResolvableToolchainName n) : m_value(std::move(n)) {}
  ResolvableLocalToolchainName(PathBasedToolchainName p) : m_value(std::move(p)) {}
  // The same accessor pattern: null unless that alternative is held.
  const ResolvableToolchainName* named() const { return std::get_if<ResolvableToolchainName>(&m_value); }
  const PathBasedToolchainName* path() const { return std::get_if<PathBasedToolchainName>(&m_value); }
  std::string to_string() const;
  bool operator==(const ResolvableLocalToolchainName&) const = default;

 private:
  std::variant<ResolvableToolchainName, PathBasedToolchainName> m_value;
};

using MaybeOfficialToolchainName = std::optional<PartialToolchainDesc>;
// Success with an empty optional is a separate outcome from an error.
NameResult<MaybeOfficialToolchainName> optional_toolchain_name_parser(std::string_view text);

enum class Profile { Minimal, Default, Complete };
// The entries follow the enumerator order, so index 0 is Minimal's text, 1 Default's and 2
// Complete's.
inline constexpr std::array<std::string_view, 3> PROFILE_NAMES = {"minimal", "default", "complete"};
std::string_view to_string(Profile p);

}  // namespace morvel::toolchain

namespace morvel::settings {
enum class SelfUpdateMode { Enable, Disable, CheckOnly };
enum class AutoInstallMode { Enable, Disable };
// Both arrays list their texts in enumerator order, so each index matches one enumerator.
inline constexpr std::array<std::string_view, 3> SELF_UPDATE_MODE_TEXTS = {"enable", "disable", "check-only"};
inline constexpr std::array<std::string_view, 2> AUTO_INSTALL_MODE_TEXTS = {"enable", "disable"};
std::string_view to_string(SelfUpdateMode m);
std::string_view to_string(AutoInstallMode m);
}  // namespace morvel::settings

namespace morvel::config {
struct Cfg {
  // Produces the ResolvableLocalToolchainName that resolvable_local_toolchain_name_parser stores,
  // but reports failure through Result rather than NameResult.
  static Result<toolchain::ResolvableLocalToolchainName> env_override_parse(std::string_view text);
};
}  // namespace morvel::config
