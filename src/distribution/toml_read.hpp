#pragma once
// Reading typed records out of a parsed TOML document with the error texts
// users of the distribution format already know: "missing field `x`",
// "invalid type: integer `1`, expected a string", "unknown variant `v`,
// expected `2`". Records are read key by key in document order (so the first
// bad value in the text is the one reported), and missing required fields are
// reported afterwards in declaration order.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "distribution/toml.hpp"
#include "errors/error.hpp"

namespace morvel::dist::toml_read {

// The keys of a table with their values, in the order they appear in the text.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& t);

// What a value is, as the type errors name it: "integer `1`", "string \"x\"", "map", ...
std::string unexpected(const toml::node& n);

Error invalid_type(const toml::node& n, std::string_view expected);
Error missing_field(std::string_view name);

// Parses a document; a syntax error is the reader's text with its position.
Result<toml::table> parse_document(std::string_view text);

Result<std::string> read_string(const toml::node& n);
Result<bool> read_bool(const toml::node& n);
Result<const toml::table*> read_table(const toml::node& n, std::string_view expected);
Result<const toml::array*> read_array(const toml::node& n);

}  // namespace morvel::dist::toml_read
