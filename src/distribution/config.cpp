// The configuration file holds two keys, "config_version" (always "1") and
// "components" (an array of component tables in the channel manifest's
// shape). Other top-level keys, perhaps written by a newer version, are
// skipped. The writer puts "config_version" first and writes an empty list as
// `components = []`.

#include "distribution/config.hpp"

#include <array>

#include "distribution/toml_read.hpp"
#include "distribution/toml_emit.hpp"
#include "errors/constructors.hpp"

namespace morvel::dist {

namespace {

Result<Config> read_config(const toml::table& doc) {
  static constexpr std::array<std::string_view, 1> ACCEPTED = {"1"};
  Config c;
  bool have_version = false, have_components = false;
  for (auto [key, value] : toml_read::in_document_order(doc)) {
    if (key == "config_version") {
      std::string v = TRY(toml_read::read_string(*value));
      if (v != "1") return std::unexpected(errors::unknown_variant_error(v, ACCEPTED));
      have_version = true;
    } else if (key == "components") {
      const toml::array* a = TRY(toml_read::read_array(*value));
      for (const auto& item : *a) c.components.push_back(TRY(Component::deserialize(item)));
      have_components = true;
    }
  }
  if (!have_version) return std::unexpected(toml_read::missing_field("config_version"));
  if (!have_components) return std::unexpected(toml_read::missing_field("components"));
  return c;
}

}  // namespace

Result<Config> Config::parse(std::string_view text) {
  Result<toml::table> doc = toml_read::parse_document(text);
  return with_context(doc ? read_config(*doc) : std::unexpected(doc.error()), "error parsing config");
}

Result<std::string> Config::to_toml() const {
  emit::Writer w;
  w.entry("config_version", emit::string("1"));
  if (components.empty()) w.entry("components", "[]");
  for (const auto& c : components) {
    w.array_table("components");
    w.entry("pkg", emit::string(c.pkg));
    w.entry("target", emit::string(c.target_text()));
    w.entry("is_extension", emit::boolean(c.is_extension));
  }
  return w.take();
}

}  // namespace morvel::dist
