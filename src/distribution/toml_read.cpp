/*
 * Turns a parsed toml++ document into typed records with fixed error texts. parse_document
 * converts the settings parser's failure into an Error. Each read_ function checks one node's
 * type; on a mismatch it returns invalid_type, which names the value it found through unexpected.
 * in_document_order lets callers visit a table's keys in the order they appear in the text rather
 * than the order the table iterates them.
 */
#include "distribution/toml_read.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "errors/constructors.hpp"
#include "errors/text.hpp"
#include "settings/toml_parse.hpp"

namespace morvel::dist::toml_read {

// The returned views and pointers point into t, so t must outlive the result.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& t) {
  struct Keyed {
    toml::source_position pos;
    std::string_view key;
    const toml::node* node;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(t.size());
  for (auto&& [k, v] : t) keyed.push_back({k.source().begin, k.str(), &v});
  // Keys are ordered by the line and then the column where each key begins. stable_sort keeps the
  // table's own order for keys that share a position.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::pair(a.pos.line, a.pos.column) < std::pair(b.pos.line, b.pos.column);
  });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.emplace_back(k.key, k.node);
  return out;
}

namespace {
// fmt's shortest form prints 1.0 as "1", and this turns it into "1.0". "1.5" and "1e+20" are kept
// as they are. The n and a cover "nan" and "inf", which also stay unchanged.
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEna") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string unexpected(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string " + text::debug_quote(*n.value<std::string_view>());
    case toml::node_type::integer: return fmt::format("integer `{}`", *n.value<std::int64_t>());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", float_text(*n.value<double>()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", *n.value<bool>());
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    // Every remaining node type is reported as a datetime.
    default: return "datetime";
  }
}

Error invalid_type(const toml::node& n, std::string_view expected) {
  return Error::fmt("invalid type: {}, expected {}", unexpected(n), expected);
}

Error missing_field(std::string_view name) { return Error::fmt("missing field `{}`", name); }

Result<toml::table> parse_document(std::string_view text) {
  auto parsed = settings::parse_toml(text);
  // The parser's error keeps its message and position; it is only wrapped into this library's
  // Error.
  if (!parsed) return std::unexpected(Error::from(std::move(parsed.error())));
  return std::move(*parsed);
}

Result<std::string> read_string(const toml::node& n) {
  // Only a node that is itself a string is read. An integer, for example, gives "invalid type:
  // integer `1`, expected a string".
  if (auto s = n.value<std::string>(); s && n.is_string()) return *s;
  return std::unexpected(invalid_type(n, "a string"));
}

Result<bool> read_bool(const toml::node& n) {
  if (n.is_boolean()) return *n.value<bool>();
  return std::unexpected(invalid_type(n, "a boolean"));
}

// The caller names what was expected, because a table stands for different records in different
// places.
Result<const toml::table*> read_table(const toml::node& n, std::string_view expected) {
  if (const auto* t = n.as_table()) return t;
  return std::unexpected(invalid_type(n, expected));
}

// The pointer refers into the parsed document and is valid only while that table lives.
Result<const toml::array*> read_array(const toml::node& n) {
  if (const auto* a = n.as_array()) return a;
  return std::unexpected(invalid_type(n, "a sequence"));
}

}  // namespace morvel::dist::toml_read
