/*
 * Builds the stock value parsers by handing typed a check that returns either the typed value or a
 * ParseError. typed then stores a success as an AnyValue of that type.
 */
#include "cli/engine/value_parser.hpp"

#include "cli/engine/arg.hpp"
#include "errors/text.hpp"

namespace morvel::cli::engine {

ValueParser ValueParser::string() {
  return typed<std::string>(
      [](const Command&, const Arg*, const std::string& raw) -> std::expected<std::string, ParseError> {
        if (!text::is_valid_utf8(raw)) return std::unexpected(ParseError::invalid_utf8());
        return raw;
      });
}

ValueParser ValueParser::path() {
  return typed<std::filesystem::path>(
      [](const Command&, const Arg* arg,
         const std::string& raw) -> std::expected<std::filesystem::path, ParseError> {
        if (raw.empty()) return std::unexpected(ParseError::empty_value(arg_display_or_dots(arg)));
        return std::filesystem::path(raw);
      });
}

ValueParser ValueParser::boolean() {
  ValueParser p = typed<bool>(
      [](const Command&, const Arg* arg, const std::string& raw) -> std::expected<bool, ParseError> {
        // Matching is exact, so "True", "1" and "yes" are refused, and the error lists both
        // accepted words.
        if (raw == "true") return true;
        if (raw == "false") return false;
        return std::unexpected(
            ParseError::invalid_value(arg_display_or_dots(arg), text::lossy_utf8(raw), {"true", "false"}));
      });
  // Declares the two words as not hidden, for help and completion scripts.
  p.m_possible = {PossibleValue{"true", {}, {}, false}, PossibleValue{"false", {}, {}, false}};
  return p;
}

}  // namespace morvel::cli::engine
