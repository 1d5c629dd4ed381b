// Reading "settings.toml".
//
// The document is parsed by toml++ and then mapped onto `Settings` field by
// field. Unknown top-level keys are ignored (they are dropped at the next
// write); "default_host_triple" is the older name of "default_host_tuple".
// Enumerations are read from their exact, case-sensitive texts only. Errors
// use the wording of the serialisation layer they stand in for ("missing
// field", "duplicate field", "unknown variant", "invalid type"), followed by
// the key and the position of the value when there is one.

#include <toml++/toml.h>

#include "errors/deserialise.hpp"
#include "settings/settings.hpp"
#include "settings/toml_parse.hpp"

namespace morvel::settings {
namespace {

using Fail = std::unexpected<errors::TomlError>;

Fail fail(std::string text) { return Fail(errors::TomlError{std::move(text)}); }

Fail fail_at(const toml::node& node, std::string_view key, std::string_view what) {
  const auto& at = node.source().begin;
  if (at.line == 0) return fail(fmt::format("{} for key `{}`", what, key));
  return fail(fmt::format("{} for key `{}` at line {}, column {}", what, key, at.line, at.column));
}

// How a value of the wrong type is described.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return fmt::format("string \"{}\"", node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", node.as_floating_point()->get());
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    default: return "datetime";
  }
}

std::expected<std::string, errors::TomlError> string_value(const toml::node& node, std::string_view key) {
  if (const auto* s = node.as_string()) return s->get();
  return fail_at(node, key, fmt::format("invalid type: {}, expected a string", describe(node)));
}

// A string holding exactly one of `texts`, as the matching enumerator.
template <class E, std::size_t N>
std::expected<E, errors::TomlError> enum_value(const toml::node& node, std::string_view key,
                                                const std::array<std::string_view, N>& texts) {
  const std::string text = TRY_TYPED(string_value(node, key));
  for (std::size_t i = 0; i < N; ++i)
    if (text == texts[i]) return static_cast<E>(i);
  return fail_at(node, key, errors::unknown_variant_text(text, texts));
}

}  // namespace

std::expected<Settings, errors::TomlError> Settings::parse(std::string_view text) {
  toml::table doc = TRY_TYPED(parse_toml(text));

  if (doc.contains("default_host_tuple") && doc.contains("default_host_triple"))
    return fail("duplicate field `default_host_tuple`");
  const toml::node* version = doc.get("version");
  if (version == nullptr) return fail("missing field `version`");

  Settings s;
  s.version = TRY_TYPED((enum_value<MetadataVersion>(*version, "version", METADATA_VERSION_TEXTS)));

  for (auto&& [key, node] : doc) {
    const std::string_view k = key.str();
    auto text_field = [&](std::optional<std::string>& field) -> std::expected<void, errors::TomlError> {
      field = TRY_TYPED(string_value(node, k));
      return {};
    };
    std::expected<void, errors::TomlError> ok;
    if (k == "default_host_tuple" || k == "default_host_triple") {
      ok = text_field(s.default_host_tuple);
    } else if (k == "default_toolchain") {
      ok = text_field(s.default_toolchain);
    } else if (k == "pgp_keys") {
      ok = text_field(s.pgp_keys);
    } else if (k == "profile") {
      s.profile = TRY_TYPED((enum_value<toolchain::Profile>(node, k, toolchain::PROFILE_NAMES)));
    } else if (k == "auto_self_update") {
      s.auto_self_update = TRY_TYPED((enum_value<SelfUpdateMode>(node, k, SELF_UPDATE_MODE_TEXTS)));
    } else if (k == "auto_install") {
      s.auto_install = TRY_TYPED((enum_value<AutoInstallMode>(node, k, AUTO_INSTALL_MODE_TEXTS)));
    } else if (k == "overrides") {
      const toml::table* table = node.as_table();
      if (table == nullptr) return fail_at(node, k, fmt::format("invalid type: {}, expected a map", describe(node)));
      for (auto&& [dir, name] : *table) {
        s.overrides.emplace(std::string(dir.str()), TRY_TYPED(string_value(name, fmt::format("overrides.{}", dir.str()))));
      }
    }
    TRY_TYPED(std::move(ok));
  }
  return s;
}

}  // namespace morvel::settings
