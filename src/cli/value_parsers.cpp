/*
 * Builds the value parsers for arguments that name a toolchain, plus the parse of `default`'s
 * value. Most go through toolchain_value_parse_wrapper, which checks UTF-8, runs a grammar
 * operation and wraps any refusal with refused. The update and plus parsers repeat that shape by
 * hand to add their own handling. Every parser rejects invalid UTF-8 before making any grammar
 * call.
 */
#include "cli/value_parsers.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "errors/text.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::Command;
using engine::ParseError;
using engine::ValueParser;

toolchain::NameResult<MaybeUnresolvedToolchainName> MaybeUnresolvedToolchainName::parse(std::string_view text) {
  // Validation runs before the "none" check, so "none" must pass it too, and the later parse works
  // on the validated view.
  auto valid = TRY_TYPED(toolchain::names::validate(text));
  // "none" gives an empty name; any other text must parse as a ResolvableToolchainName.
  if (valid == "none") return MaybeUnresolvedToolchainName{};
  auto name = TRY_TYPED(toolchain::ResolvableToolchainName::parse(valid));
  return MaybeUnresolvedToolchainName{std::move(name)};
}

namespace {

// The refusal of `text` by the grammar, as the parser reports it.
ParseError refused(const Arg* arg, const std::string& text, Error cause) {
  // Every refusal in this file goes through here, so all of them share one value-validation form
  // that carries the raw text and its cause.
  return ParseError::value_validation(engine::arg_display_or_dots(arg), text, std::move(cause));
}

// Adapts a grammar operation (text in, value or error out) to a value parser.
template <class T, class F>
ValueParser toolchain_value_parse_wrapper(F parse_op) {
  // The lambda captures parse_op by copy, so the returned parser does not depend on the caller's
  // object.
  return ValueParser::typed<T>([parse_op](const Command&, const Arg* arg,
                                          const std::string& raw) -> std::expected<T, ParseError> {
    if (!text::is_valid_utf8(raw)) return std::unexpected(ParseError::invalid_utf8());
    auto r = parse_op(std::string_view(raw));
    if (r) return T(std::move(*r));
    // into_error turns the operation's error, whether a ToolchainNameError or the Error of a
    // Result, into the cause that refused carries.
    return std::unexpected(refused(arg, raw, into_error(std::move(r).error())));
  });
}

// Appended to the invalid-subcommand message in plus_toolchain_value_parser.
constexpr std::string_view PLUS_HINT =
    "To override the toolchain using the 'morvel +toolchain' syntax, make sure to prefix the toolchain "
    "override with a '+'";

}  // namespace

ValueParser partial_toolchain_desc_parser() {
  return toolchain_value_parse_wrapper<toolchain::PartialToolchainDesc>(
      [](std::string_view t) { return toolchain::PartialToolchainDesc::parse(t); });
}

ValueParser resolvable_toolchain_name_parser() {
  return toolchain_value_parse_wrapper<toolchain::ResolvableToolchainName>(
      [](std::string_view t) { return toolchain::ResolvableToolchainName::parse(t); });
}

ValueParser maybe_unresolved_toolchain_name_parser() {
  return toolchain_value_parse_wrapper<MaybeUnresolvedToolchainName>(
      [](std::string_view t) { return MaybeUnresolvedToolchainName::parse(t); });
}

ValueParser custom_toolchain_name_parser() {
  return toolchain_value_parse_wrapper<toolchain::CustomToolchainName>(
      [](std::string_view t) { return toolchain::CustomToolchainName::parse(t); });
}

ValueParser resolvable_local_toolchain_name_parser() {
  // The only wrapper whose operation comes from config rather than toolchain. Its result can hold
  // a name or a path.
  return toolchain_value_parse_wrapper<toolchain::ResolvableLocalToolchainName>(
      [](std::string_view t) { return config::Cfg::env_override_parse(t); });
}

ValueParser maybe_official_toolchain_name_parser() {
  return toolchain_value_parse_wrapper<toolchain::MaybeOfficialToolchainName>(
      [](std::string_view t) { return toolchain::optional_toolchain_name_parser(t); });
}

ValueParser update_toolchain_value_parser() {
  return ValueParser::typed<toolchain::PartialToolchainDesc>(
      [](const Command&, const Arg* arg,
         const std::string& raw) -> std::expected<toolchain::PartialToolchainDesc, ParseError> {
        if (!text::is_valid_utf8(raw)) return std::unexpected(ParseError::invalid_utf8());
        // Not validated first: "stable/" is refused here, unlike elsewhere.
        auto desc = toolchain::PartialToolchainDesc::parse(raw);
        // On success the description is returned unchanged.
        if (desc) return std::move(*desc);
        // "self" is still refused; the log line only adds a hint next to the error.
        if (raw == "self")
          log::info("morvel::cli::morvel_mode", "if you meant to update morvel itself, use `morvel self update`");
        // The parse error is passed to refused as it is, without the into_error step the wrapper
        // uses.
        return std::unexpected(refused(arg, raw, std::move(desc).error()));
      });
}

ValueParser plus_toolchain_value_parser() {
  return ValueParser::typed<toolchain::ResolvableToolchainName>(
      [](const Command&, const Arg* arg,
         const std::string& raw) -> std::expected<toolchain::ResolvableToolchainName, ParseError> {
        if (!text::is_valid_utf8(raw)) return std::unexpected(ParseError::invalid_utf8());
        // Only a single leading '+' is stripped before parsing; the rest must parse as a
        // ResolvableToolchainName.
        if (raw.starts_with('+')) {
          auto name = toolchain::ResolvableToolchainName::parse(std::string_view(raw).substr(1));
          if (name) return std::move(*name);
          // The name error's message becomes an InvalidValue cause, which refused then wraps like
          // the other parsers' errors.
          auto cause = ParseError::raw(engine::ErrorKind::InvalidValue, name.error().message());
          return std::unexpected(refused(arg, raw, Error::from(std::move(cause))));
        }
        // Every free word before a subcommand's name lands here, so a
        // mistyped subcommand is explained as one.
        auto cause = ParseError::raw(
            engine::ErrorKind::InvalidSubcommand,
            fmt::format("\"{}\" is not a valid subcommand, so it was interpreted as a toolchain name, but it is "
                        "also invalid. {}",
                        raw, PLUS_HINT));
        // The raw text is quoted as given, so the word "biuld" yields "\"biuld\" is not a valid
        // subcommand, ..." followed by the '+' hint.
        return std::unexpected(refused(arg, raw, Error::from(std::move(cause))));
      });
}

}  // namespace morvel::cli
