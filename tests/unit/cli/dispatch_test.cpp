/*
 * Tests the morvel-mode dispatch helpers. route picks the stream and exit code for each kind of
 * parse error. command_path names a parsed subcommand by its full name, with aliases resolved.
 * ignore_broken_pipe turns a broken pipe met while writing output into success.
 */
#include <gtest/gtest.h>

#include "cli/morvel_args.hpp"
#include "cli/morvel_mode.hpp"

namespace morvel::cli::morvel_mode {
namespace {

using engine::ErrorKind;

TEST(Dispatch, ParseErrorRoutes) {
  struct Case {
    ErrorKind kind;
    ParseErrorRoute want;
  };
  // Help and version requests go to stdout with code 0. Mistakes answered with help text (unknown
  // argument, bad subcommand, missing subcommand with help) go to stdout with code 1. Value,
  // conflict and requirement errors go to stderr with code 1.
  for (const auto& c : {Case{ErrorKind::DisplayHelp, {StreamKind::Stdout, 0}},
                        Case{ErrorKind::DisplayVersion, {StreamKind::Stdout, 0}},
                        Case{ErrorKind::UnknownArgument, {StreamKind::Stdout, 1}},
                        Case{ErrorKind::InvalidSubcommand, {StreamKind::Stdout, 1}},
                        Case{ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, {StreamKind::Stdout, 1}},
                        Case{ErrorKind::InvalidValue, {StreamKind::Stderr, 1}},
                        Case{ErrorKind::ValueValidation, {StreamKind::Stderr, 1}},
                        Case{ErrorKind::ArgumentConflict, {StreamKind::Stderr, 1}},
                        Case{ErrorKind::MissingRequiredArgument, {StreamKind::Stderr, 1}},
                        Case{ErrorKind::MissingSubcommand, {StreamKind::Stderr, 1}},
                        Case{ErrorKind::InvalidUtf8, {StreamKind::Stderr, 1}}}) {
    SCOPED_TRACE(engine::to_string(c.kind));
    EXPECT_EQ(route(c.kind), c.want);
  }
}

TEST(Dispatch, CommandPathsNameNestedChoices) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Aliases map to canonical names: 'toolchain up' gives 'toolchain install' and 'rm' gives
  // 'uninstall'. 'completions' stays one word whatever shell follows it.
  for (const auto& c : {Case{{"toolchain", "up", "stable"}, "toolchain install"}, Case{{"rm", "x"}, "uninstall"},
                        Case{{"self", "up"}, "self update"}, Case{{"set", "auto-install"}, "set auto-install"},
                        Case{{"show", "home"}, "show home"}, Case{{"completions", "fish"}, "completions"}}) {
    std::vector<std::string> argv{"morvel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto parsed = parse_args(argv);
    ASSERT_TRUE(parsed && parsed->subcmd) << c.want;
    EXPECT_EQ(command_path(*parsed->subcmd), c.want);
  }
}

TEST(Dispatch, BrokenPipeCountsAsSuccess) {
  EXPECT_EQ(ignore_broken_pipe(7).value(), 7);
  // EPIPE still counts after context is added and gives exit code 0. ENOSPC with the same context
  // comes back as the same error.
  Error pipe = Error::from(IoError::from_errno(EPIPE)).context("could not write the list");
  EXPECT_EQ(ignore_broken_pipe(std::unexpected(pipe)).value(), 0);
  Error other = Error::from(IoError::from_errno(ENOSPC)).context("could not write the list");
  auto kept = ignore_broken_pipe(std::unexpected(other));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message(), "could not write the list");
  // A broken pipe that is only the context of another failure is no reader going away.
  auto above = ignore_broken_pipe(
      std::unexpected(Error::with_context(IoError::from_errno(EPIPE), IoError::from_errno(ENOENT))));
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().chain().back(), IoError::from_errno(ENOENT).message());
}

}  // namespace
}  // namespace morvel::cli::morvel_mode
