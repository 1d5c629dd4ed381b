#include "cli/installer/release_file.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "distribution/toml_read.hpp"
#include "errors/constructors.hpp"
#include "errors/text.hpp"

namespace morvel::cli::installer {

namespace {

// The longest version text taken; real ones are a dozen characters.
constexpr std::size_t MAX_VERSION_LEN = 64;

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The version becomes a folder of the setup program's address: only the
// characters a version has may make it, beginning with a letter or digit, so
// that it can neither be empty nor climb out of that folder ("..", "a/b").
Result<void> check_version(std::string_view version) {
  const bool shaped = !version.empty() && version.size() <= MAX_VERSION_LEN && is_alnum(version.front()) &&
                      std::ranges::all_of(version, [](char c) { return is_alnum(c) || c == '.' || c == '-' || c == '+'; });
  if (shaped) return {};
  const std::string_view shown = version.substr(0, MAX_VERSION_LEN);
  return std::unexpected(Error::fmt(
      "invalid version {}{}: a version is 1 to {} letters, digits, '.', '-' or '+', the first a letter or digit",
      text::debug_quote(shown), shown.size() < version.size() ? "..." : "", MAX_VERSION_LEN));
}

Result<std::string> read_fields(std::string_view text) {
  static constexpr std::array<std::string_view, 1> SCHEMAS = {"1"};
  auto doc = TRY(dist::toml_read::parse_document(text));
  bool have_schema = false;
  std::optional<std::string> version;
  for (auto [key, value] : dist::toml_read::in_document_order(doc)) {
    if (key == "schema-version") {
      auto schema = TRY(dist::toml_read::read_string(*value));
      if (schema != "1") return std::unexpected(errors::unknown_variant_error(schema, SCHEMAS));
      have_schema = true;
    } else if (key == "version") {
      version = TRY(dist::toml_read::read_string(*value));
    }
  }
  if (!have_schema) return std::unexpected(dist::toml_read::missing_field("schema-version"));
  if (!version) return std::unexpected(dist::toml_read::missing_field("version"));
  TRY(check_version(*version));
  return std::move(*version);
}

}  // namespace

Result<std::string> parse_release_file(std::string_view text) {
  return with_context(read_fields(text), "unable to parse morvel release file");
}

}  // namespace morvel::cli::installer
