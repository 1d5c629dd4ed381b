#pragma once
// The parser: walks the words of a command line against a command tree and
// fills a parse result, or stops at the first error.
//
// How words are read, level by level:
// - "--name", "--name=value", "-n", "-nvalue", "-abc" (flags together) are
//   options of the current command; an option that takes a value takes the
//   rest of its word or the next word.
// - "--" ends the options: every later word is a positional value.
// - A free word that names a subcommand (or one of its aliases) starts it,
//   and everything after belongs to that subcommand. "help" names the help
//   subcommand, which shows the help of the command path that follows it.
// - Any other free word fills the next positional; when none is left it is
//   an unknown subcommand (commands with subcommands) or an unexpected
//   argument. A word that looks like an option but names none is a value of
//   the next positional if that one allows hyphens.
// - -h/--help and -V/--version stop the parse and ask for help or version.
// Values go through their value parser as soon as they are read.

#include <expected>
#include <string>
#include <vector>

#include "cli/engine/command.hpp"
#include "cli/engine/error.hpp"
#include "cli/engine/matches.hpp"

namespace morvel::cli::engine {

// `argv[0]` stands for the program and is not parsed. The command is built
// (see Command::build) on the way; every error is completed against the
// command it arose in.
std::expected<ArgMatches, ParseError> parse(Command cmd, const std::vector<std::string>& argv);

}  // namespace morvel::cli::engine
