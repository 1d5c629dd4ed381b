#pragma once
// Filling argument records from a parse result, field by field in
// declaration order, by argument id. A value that must be there and is not
// is the parser's missing-argument error; a value stored with another type
// than the field's means the definition and the record disagree, a defect
// of the program that ends it (exit 101) before anything reads a value of
// the wrong type.

#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/engine/error.hpp"
#include "cli/engine/matches.hpp"
#include "cli/engine/parser.hpp"

namespace morvel::cli::extract {

template <class T>
using Extracted = std::expected<T, engine::ParseError>;

[[noreturn]] void mismatch(const engine::MatchesError& e,
                           std::source_location where = std::source_location::current());

// "the following required argument was not provided: <id>"
engine::ParseError missing_argument(std::string_view id);
// "a subcommand is required but one was not provided"
engine::ParseError missing_subcommand();
// "the subcommand '<name>' wasn't recognized"
engine::ParseError invalid_subcommand(std::string_view name);

// A flag; it always holds a value after a parse (false when not given).
Extracted<bool> flag(engine::ArgMatches& m, std::string_view id,
                     std::source_location where = std::source_location::current());

template <class T>
std::optional<T> optional(engine::ArgMatches& m, std::string_view id,
                          std::source_location where = std::source_location::current()) {
  auto r = m.remove_one<T>(id);
  if (!r) mismatch(r.error(), where);
  return std::move(*r);
}

template <class T>
Extracted<T> required(engine::ArgMatches& m, std::string_view id,
                      std::source_location where = std::source_location::current()) {
  auto v = optional<T>(m, id, where);
  if (!v) return std::unexpected(missing_argument(id));
  return std::move(*v);
}

// Every value of every occurrence, in command-line order; empty when absent.
template <class T>
std::vector<T> list(engine::ArgMatches& m, std::string_view id,
                    std::source_location where = std::source_location::current()) {
  auto r = m.remove_many<T>(id);
  if (!r) mismatch(r.error(), where);
  return r->value_or(std::vector<T>{});
}

// Parses `args` with the command `make()` returns and fills a record from
// the result with `fill`. An extraction error is completed against a newly
// built command, so it prints like the parser's own errors.
template <class Make, class Fill>
auto parse_record(Make make, const std::vector<std::string>& args, Fill fill)
    -> std::invoke_result_t<Fill, engine::ArgMatches&> {
  auto matches = engine::parse(make(), args);
  if (!matches) return std::unexpected(std::move(matches).error());
  auto record = fill(*matches);
  if (!record) {
    engine::Command fresh = make();
    fresh.build();
    return std::unexpected(std::move(record).error().with_cmd(fresh));
  }
  return record;
}

}  // namespace morvel::cli::extract
