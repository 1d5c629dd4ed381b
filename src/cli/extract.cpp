/*
 * Builds the errors that extraction reports, each with its ErrorKind and fixed wording. A mismatch
 * between definition and access is reported as an internal error naming the id and the mismatch
 * message.
 */
#include "cli/extract.hpp"

#include <fmt/format.h>

#include "cli/engine/internal_error.hpp"

namespace morvel::cli::extract {

void mismatch(const engine::MatchesError& e, std::source_location where) {
  engine::internal_error(fmt::format("Mismatch between definition and access of `{}`. {}", e.id, e.message()),
                         where);
}

engine::ParseError missing_argument(std::string_view id) {
  return engine::ParseError::raw(engine::ErrorKind::MissingRequiredArgument,
                                 fmt::format("the following required argument was not provided: {}", id));
}

engine::ParseError missing_subcommand() {
  return engine::ParseError::raw(engine::ErrorKind::MissingSubcommand,
                                 "a subcommand is required but one was not provided");
}

engine::ParseError invalid_subcommand(std::string_view name) {
  return engine::ParseError::raw(engine::ErrorKind::InvalidSubcommand,
                                 fmt::format("the subcommand '{}' wasn't recognized", name));
}

Extracted<bool> flag(engine::ArgMatches& m, std::string_view id, std::source_location where) {
  // A flag with no stored value becomes the missing-argument error for its id, because required
  // treats absence that way.
  return required<bool>(m, id, where);
}

}  // namespace morvel::cli::extract
