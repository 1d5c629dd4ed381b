#include "cli/installer/release_file.hpp"

#include <array>
#include <optional>

#include "distribution/toml_read.hpp"
#include "errors/constructors.hpp"

namespace morvel::cli::installer {

namespace {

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
  return std::move(*version);
}

}  // namespace

Result<std::string> parse_release_file(std::string_view text) {
  return with_context(read_fields(text), "unable to parse morvel release file");
}

}  // namespace morvel::cli::installer
