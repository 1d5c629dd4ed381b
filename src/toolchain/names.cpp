/*
 * Parses and prints the toolchain name types. Every text parse first passes through
 * names::validate. Official forms are tried before custom ones, and a custom name is refused
 * whenever the official grammar accepts it, so each text reads one way only. The resolve methods
 * leave custom names and paths as they are and complete official descriptions with a host tuple.
 * The to_string and debug methods pick the form by which variant alternative is held.
 */
#include "toolchain/names.hpp"

#include <algorithm>
#include <system_error>

#include "errors/debug_text.hpp"
#include "errors/text.hpp"

namespace morvel::toolchain {
namespace {

using Kind = ToolchainNameError::Kind;

// Copies the text into an owned string, so the error outlives the view it came from.
std::unexpected<ToolchainNameError> name_error(Kind kind, std::string_view text) {
  return std::unexpected(ToolchainNameError{kind, std::string(text)});
}

// Both '/' and '\' count on every platform.
bool has_separator(std::string_view text) { return text.find_first_of("/\\") != std::string_view::npos; }

}  // namespace

NameResult<std::string_view> names::validate(std::string_view text) {
  // The '+' test runs before trimming. The error keeps the rest: "+stable" gives PlusPrefix with
  // "stable".
  if (!text.empty() && text.front() == '+') return name_error(Kind::PlusPrefix, text.substr(1));
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // A text of only slashes, like "//", trims to empty and is refused with the untrimmed text.
  // "stable//" returns the view "stable".
  if (trimmed.empty()) return name_error(Kind::ToolchainName, text);
  return trimmed;
}

NameResult<CustomToolchainName> CustomToolchainName::parse(std::string_view text) {
  auto name = TRY_TYPED(names::validate(text));
  // Any text parse_if_official accepts is never a custom name.
  if (PartialToolchainDesc::parse_if_official(name)) return name_error(Kind::CustomName, name);
  // "." and ".." would name the toolchains directory itself or its parent
  // (the whole morvel home) once joined onto it: linking or removing such a
  // "toolchain" would act on those.
  // A control character could only be a mistake or a trick; a NUL would
  // cut the name short where it meets the system.
  if (name == "none" || name == "." || name == ".." || has_separator(name) || ::morvel::text::has_control(name))
    return name_error(Kind::CustomName, name);
  // The constructor is private, so every CustomToolchainName has passed these checks.
  return CustomToolchainName(std::string(name));
}

std::string CustomToolchainName::debug() const {
  return fmt::format("CustomToolchainName({})", ::morvel::text::debug_quote(m_name));
}

NameResult<ToolchainName> ToolchainName::parse(std::string_view text) {
  auto name = TRY_TYPED(names::validate(text));
  // Only a grammar match that includes a target becomes official here, and that target is not
  // checked. "stable", with no target, falls through to the custom test. A ToolchainDescParts
  // error is dropped.
  if (auto parts = ToolchainDescParts::parse(name); parts && parts->target)
    return ToolchainName(ToolchainDesc{std::move(parts->channel), std::move(parts->date), TargetTuple(*parts->target)});
  // The custom parse's own error is dropped; the caller gets ToolchainName with the trimmed text.
  if (auto custom = CustomToolchainName::parse(name)) return ToolchainName(std::move(*custom));
  return name_error(Kind::ToolchainName, name);
}

std::string ToolchainName::to_string() const {
  if (auto d = official()) return d->to_string();
  // The variant has two alternatives, so when official() is null, custom() is not.
  return custom()->str();
}

std::string ToolchainName::debug() const {
  if (auto d = official()) return fmt::format("Official({})", d->debug());
  return fmt::format("Custom({})", custom()->debug());
}

bool contains(const std::vector<ToolchainName>& names, const ToolchainName& name) {
  // Linear search using ToolchainName's operator==.
  return std::find(names.begin(), names.end(), name) != names.end();
}

NameResult<ResolvableToolchainName> ResolvableToolchainName::parse(std::string_view text) {
  auto name = TRY_TYPED(names::validate(text));
  // A partial description wins over a custom name; its missing target parts are filled later by
  // resolve.
  if (auto desc = PartialToolchainDesc::parse_if_official(name)) return ResolvableToolchainName(std::move(*desc));
  if (auto custom = CustomToolchainName::parse(name)) return ResolvableToolchainName(std::move(*custom));
  return name_error(Kind::ToolchainName, name);
}

Result<ToolchainName> ResolvableToolchainName::resolve(const TargetTuple& host) const {
  if (auto c = custom()) return ToolchainName(*c);
  // An error from completing the target with `host` is passed up unchanged.
  auto desc = TRY_TYPED(official()->resolve(host));
  return ToolchainName(std::move(desc));
}

std::string ResolvableToolchainName::to_string() const {
  if (auto d = official()) return d->to_string();
  return custom()->str();
}

std::string ResolvableToolchainName::debug() const {
  if (auto d = official()) return fmt::format("Official({})", d->debug());
  return fmt::format("Custom({})", custom()->debug());
}

NameResult<PathBasedToolchainName> PathBasedToolchainName::parse(const std::filesystem::path& path) {
  // The lossy UTF-8 text is used for the official and separator tests and for every error. The
  // control-character test runs on the native form.
  std::string text = ::morvel::text::lossy_utf8(path.native());
  if (PartialToolchainDesc::parse_if_official(text) || ::morvel::text::has_control(path.native()))
    return name_error(Kind::PathToolchain, text);
  // A bare word like "foo" is refused here, before the absolute test.
  if (!has_separator(text)) return name_error(Kind::PathToolchain, text);
  if (!path.is_absolute()) return name_error(Kind::PathToolchainRelative, text);
  std::error_code ec;
  // The error_code overload keeps a filesystem failure from throwing; any failure reads as no bin
  // directory.
  if (!std::filesystem::is_directory(path / "bin", ec)) return name_error(Kind::ToolchainPath, text);
  return PathBasedToolchainName(path, std::move(text));
}

std::string PathBasedToolchainName::debug() const {
  return fmt::format("PathBasedToolchainName({}, {})", ::morvel::text::debug_quote(::morvel::text::lossy_utf8(m_path.native())),
                     ::morvel::text::debug_quote(m_text));
}

std::string LocalToolchainName::to_string() const {
  if (auto n = named()) return n->to_string();
  return path()->to_string();
}

std::string LocalToolchainName::debug() const {
  if (auto n = named()) return fmt::format("Named({})", n->debug());
  return fmt::format("Path({})", path()->debug());
}

Result<LocalToolchainName> ResolvableLocalToolchainName::resolve(const TargetTuple& host) const {
  // A path is kept as is; only names need the host.
  if (auto p = path()) return LocalToolchainName(*p);
  auto name = TRY_TYPED(named()->resolve(host));
  return LocalToolchainName(std::move(name));
}

std::string ResolvableLocalToolchainName::to_string() const {
  if (auto n = named()) return n->to_string();
  return path()->to_string();
}

std::string ResolvableLocalToolchainName::debug() const {
  // The labels differ from LocalToolchainName's: Toolchain(...) here, Named(...) there.
  if (auto n = named()) return fmt::format("Toolchain({})", n->debug());
  return fmt::format("Path({})", path()->debug());
}

}  // namespace morvel::toolchain
