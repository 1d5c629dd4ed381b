/*
 * Parses and checks the several kinds of toolchain name and formats their errors. names::validate
 * runs first: it rejects a leading '+' and strips trailing slashes. Official names must match one
 * regex, custom names must not, and path names must be absolute directories holding bin/. The
 * resolvable parsers try official before custom, and the environment override falls back to a path
 * after that. Enum values become text by indexing name tables with the enum value.
 */
#include "cli/standin/toolchain_names.hpp"

#include <regex>

#include <fmt/format.h>

namespace morvel::toolchain {

// Each Kind gets its own wording; the final return of the raw text covers a kind value outside the
// listed cases.
std::string ToolchainNameError::message() const {
  switch (kind) {
    case Kind::OfficialName: return fmt::format("invalid official toolchain name '{}'", text);
    case Kind::CustomName: return fmt::format("invalid custom toolchain name '{}'", text);
    case Kind::PathToolchain: return fmt::format("invalid path toolchain '{}'", text);
    case Kind::PathToolchainRelative: return fmt::format("relative path toolchain '{}'", text);
    case Kind::ToolchainPath: return fmt::format("invalid toolchain: the path '{}' has no bin/ directory", text);
    case Kind::ToolchainName: return fmt::format("invalid toolchain name '{}'", text);
    case Kind::PlusPrefix:
      return fmt::format("invalid toolchain name '+{}'; valid toolchain names do not start with '+'", text);
  }
  return text;
}

NameResult<std::string_view> names::validate(std::string_view text) {
  // The stored text drops the '+', for example "+stable" stores "stable", and message() adds the
  // '+' back.
  if (text.starts_with('+'))
    return std::unexpected(ToolchainNameError{ToolchainNameError::Kind::PlusPrefix, std::string(text.substr(1))});
  std::string_view rest = text;
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return std::unexpected(ToolchainNameError{ToolchainNameError::Kind::ToolchainName, std::string(text)});
  return rest;
}

Result<PartialToolchainDesc> PartialToolchainDesc::parse(std::string_view text) {
  // The pattern is a channel or a version, then an optional -YYYY-MM-DD date, then an optional
  // architecture with dash-joined suffixes. "1.70.0-x86_64-unknown-linux-gnu" matches as 1, .70,
  // .0, then x86_64 plus three suffixes. Being static, the regex is built once, on the first call.
  static const std::regex grammar(
      R"(^(nightly|beta|stable|\d\.\d{1,3}(\.\d{1,2})?(-beta(\.\d+)?)?)(-\d{4}-\d{2}-\d{2})?(-(x86_64|i686|aarch64|arm|armv7|riscv64gc)(-[a-z0-9_]+)*)?$)");
  // regex_match is run on an owned string copy, and that copy is what the description stores.
  std::string s(text);
  if (!std::regex_match(s, grammar)) return std::unexpected(Error::fmt("invalid toolchain name: '{}'", text));
  return PartialToolchainDesc{s};
}

NameResult<CustomToolchainName> CustomToolchainName::parse(std::string_view text) {
  auto valid = names::validate(text);
  if (!valid) return std::unexpected(valid.error());
  std::string_view v = *valid;
  // A custom name is rejected when it would parse as an official name, is "none", "." or "..", or
  // contains either kind of slash. "my-tc" passes; "stable" fails.
  if (PartialToolchainDesc::parse(v) || v == "none" || v == "." || v == ".." ||
      v.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected(ToolchainNameError{ToolchainNameError::Kind::CustomName, std::string(v)});
  return CustomToolchainName(std::string(v));
}

NameResult<ResolvableToolchainName> ResolvableToolchainName::parse(std::string_view text) {
  auto valid = names::validate(text);
  if (!valid) return std::unexpected(valid.error());
  // Official names are tried first; custom parsing rejects anything official anyway, so a name can
  // never match both.
  if (auto d = PartialToolchainDesc::parse(*valid)) return ResolvableToolchainName(*d);
  if (auto c = CustomToolchainName::parse(*valid)) return ResolvableToolchainName(*c);
  return std::unexpected(ToolchainNameError{ToolchainNameError::Kind::ToolchainName, std::string(*valid)});
}

std::string ResolvableToolchainName::to_string() const {
  return official() ? official()->to_string() : custom()->to_string();
}

// The checks run in order: no separator gives PathToolchain, a relative path gives
// PathToolchainRelative, and a missing bin/ directory gives ToolchainPath.
NameResult<PathBasedToolchainName> PathBasedToolchainName::parse(const std::filesystem::path& path) {
  std::string s = path.string();
  using K = ToolchainNameError::Kind;
  if (s.find_first_of("/\\") == std::string::npos) return std::unexpected(ToolchainNameError{K::PathToolchain, s});
  if (!path.is_absolute()) return std::unexpected(ToolchainNameError{K::PathToolchainRelative, s});
  std::error_code ec;
  // The error_code overload is used, so a filesystem failure counts as "not a directory" instead
  // of throwing.
  if (!std::filesystem::is_directory(path / "bin", ec)) return std::unexpected(ToolchainNameError{K::ToolchainPath, s});
  return PathBasedToolchainName(path);
}

std::string ResolvableLocalToolchainName::to_string() const {
  return named() ? named()->to_string() : path()->to_string();
}

// "none" yields an empty MaybeOfficialToolchainName; any other text must be an official name or it
// fails as OfficialName.
NameResult<MaybeOfficialToolchainName> optional_toolchain_name_parser(std::string_view text) {
  auto valid = names::validate(text);
  if (!valid) return std::unexpected(valid.error());
  if (*valid == "none") return MaybeOfficialToolchainName{};
  auto d = PartialToolchainDesc::parse(*valid);
  if (!d) return std::unexpected(ToolchainNameError{ToolchainNameError::Kind::OfficialName, std::string(*valid)});
  return MaybeOfficialToolchainName(*d);
}

// Indexes by the enumerator's value, so PROFILE_NAMES must list the names in the enum's order; the
// two mode tables below follow the same rule.
std::string_view to_string(Profile p) { return PROFILE_NAMES[static_cast<std::size_t>(p)]; }

}  // namespace morvel::toolchain

namespace morvel::settings {
std::string_view to_string(SelfUpdateMode m) { return SELF_UPDATE_MODE_TEXTS[static_cast<std::size_t>(m)]; }
std::string_view to_string(AutoInstallMode m) { return AUTO_INSTALL_MODE_TEXTS[static_cast<std::size_t>(m)]; }
}  // namespace morvel::settings

namespace morvel::config {
// Tries a resolvable name first, then a path built from the slash-stripped text. When both fail,
// the path parser's error is the one reported.
Result<toolchain::ResolvableLocalToolchainName> Cfg::env_override_parse(std::string_view text) {
  auto valid = toolchain::names::validate(text);
  if (!valid) return std::unexpected(Error::from(valid.error()));
  if (auto n = toolchain::ResolvableToolchainName::parse(*valid)) return toolchain::ResolvableLocalToolchainName(*n);
  auto p = toolchain::PathBasedToolchainName::parse(std::filesystem::path(std::string(*valid)));
  if (!p) return std::unexpected(Error::from(p.error()));
  return toolchain::ResolvableLocalToolchainName(*p);
}
}  // namespace morvel::config
