/*
 * Maps text to Profile in two ways. profile_from_str is lenient: it also takes one-letter forms
 * and empty text. profile_visit_str is strict. to_string and debug_name index arrays by the
 * enumerator's value, so the order Minimal, Default, Complete must match PROFILE_NAMES and the
 * local names array. optional_toolchain_name_parser reads the installer's toolchain choice.
 */
#include "toolchain/profile.hpp"

#include "errors/deserialise.hpp"

namespace morvel::toolchain {

Result<Profile> profile_from_str(std::string_view text) {
  // Empty text gives Default rather than an error.
  if (text.empty() || text == "d" || text == "default") return Profile::Default;
  if (text == "m" || text == "minimal") return Profile::Minimal;
  if (text == "c" || text == "complete") return Profile::Complete;
  // The list reads "minimal, default, complete".
  return std::unexpected(
      Error::fmt("unknown profile name: '{}'; valid profile names are: {}", text, profile_names(", ")));
}

std::expected<Profile, std::string> profile_visit_str(std::string_view text) {
  if (text == "minimal") return Profile::Minimal;
  if (text == "default") return Profile::Default;
  if (text == "complete") return Profile::Complete;
  return std::unexpected(errors::unknown_variant_text(text, PROFILE_NAMES));
}

// Valid only for one of the three enumerators; value 0 is Minimal.
std::string_view to_string(Profile p) { return PROFILE_NAMES[static_cast<std::size_t>(p)]; }

std::string_view debug_name(Profile p) {
  constexpr std::array<std::string_view, 3> names = {"Minimal", "Default", "Complete"};
  return names[static_cast<std::size_t>(p)];
}

std::string profile_names(std::string_view separator) { return fmt::format("{}", fmt::join(PROFILE_NAMES, separator)); }

NameResult<MaybeOfficialToolchainName> optional_toolchain_name_parser(std::string_view text) {
  auto name = TRY_TYPED(names::validate(text));
  // Tested after validate, so "none/" also means no toolchain, while "+none" is a PlusPrefix
  // error.
  if (name == "none") return MaybeOfficialToolchainName{};
  auto desc = PartialToolchainDesc::parse(name);
  // The description's own error is dropped; OfficialName carries the trimmed text.
  if (!desc) return std::unexpected(ToolchainNameError{ToolchainNameError::Kind::OfficialName, std::string(name)});
  return MaybeOfficialToolchainName(std::move(*desc));
}

}  // namespace morvel::toolchain
