// The installer's command line, from argv to MorvelInit, and its refusals.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/engine/style.hpp"
#include "cli/setup_args.hpp"

namespace morvel::cli {
namespace {

using engine::ErrorKind;

// Puts the program name in front as argv[0], so each case lists only the arguments after it.
std::expected<MorvelInit, engine::ParseError> parse(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"morvel-init"};
  argv.insert(argv.end(), args.begin(), args.end());
  return setup_mode::parse_args(argv);
}

// A default-constructed MorvelInit is what an empty command line yields. Each other record sets
// just the fields its options name, so any extra field the parser sets breaks equality.
TEST(SetupArgs, CommandLinesGiveRecords) {
  MorvelInit plain;
  MorvelInit minimal;
  minimal.no_prompt = true;
  minimal.default_toolchain = toolchain::MaybeOfficialToolchainName{};  // "none"
  minimal.profile = toolchain::Profile::Minimal;
  minimal.no_modify_path = true;
  MorvelInit lists;
  // "-c one,two -c three" gives three entries: each value is split on commas, and repeated options
  // append in order.
  lists.component = {"one", "two", "three"};
  lists.target = {"four"};
  MorvelInit hidden;
  // Both hidden options are still parsed into the record, though the help test shows they are left
  // out of --help.
  hidden.self_replace = hidden.dump_testament = true;
  MorvelInit host;
  // Passing "-v" and "--no-update-default-toolchain" together shows that unrelated flags combine
  // freely; only the pairs in Refusals clash.
  host.default_host = "x86_64-pc-windows-msvc";
  host.default_toolchain = toolchain::PartialToolchainDesc::parse("nightly").value();
  host.verbose = true;
  host.no_update_default_toolchain = true;
  struct Case {
    std::vector<std::string> args;
    MorvelInit want;
  };
  const Case cases[] = {
      {{}, plain},
      {{"-y", "--default-toolchain", "none", "--profile", "minimal", "--no-modify-path"}, minimal},
      {{"-c", "one,two", "-c", "three", "--target", "four"}, lists},
      {{"--self-replace", "--dump-testament"}, hidden},
      {{"--default-host", "x86_64-pc-windows-msvc", "--default-toolchain", "nightly", "-v",
        "--no-update-default-toolchain"},
       host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("morvel-init {}", fmt::join(c.args, " ")));
    auto r = parse(c.args);
    // On failure the parser's rendered error is printed.
    ASSERT_TRUE(r.has_value()) << r.error().render();
    EXPECT_TRUE(*r == c.want);
  }
}

// Each refusal is checked by error kind and by the first rendered line, with colour codes
// stripped. Conflicts are reported by long name even when the short one was typed, and the pair is
// named in the order typed. "--version" is also returned as an error, of kind DisplayVersion,
// whose text is the version line.
TEST(SetupArgs, Refusals) {
  struct Case {
    std::vector<std::string> args;
    ErrorKind kind;
    std::string first;
  };
  const Case cases[] = {
      {{"-v", "-q"}, ErrorKind::ArgumentConflict, "error: the argument '--verbose' cannot be used with '--quiet'"},
      {{"--quiet", "--verbose"}, ErrorKind::ArgumentConflict,
       "error: the argument '--quiet' cannot be used with '--verbose'"},
      {{"--default-toolchain", "my-custom"}, ErrorKind::ValueValidation,
       "error: invalid value 'my-custom' for '--default-toolchain <DEFAULT_TOOLCHAIN>': invalid official toolchain "
       "name 'my-custom'"},
      {{"--profile", "full"}, ErrorKind::InvalidValue, "error: invalid value 'full' for '--profile <PROFILE>'"},
      {{"--default-host"}, ErrorKind::InvalidValue,
       "error: a value is required for '--default-host <DEFAULT_HOST>' but none was supplied"},
      {{"-y", "-y"}, ErrorKind::ArgumentConflict, "error: the argument '--yes' cannot be used multiple times"},
      {{"stable"}, ErrorKind::UnknownArgument, "error: unexpected argument 'stable' found"},
      {{"--version"}, ErrorKind::DisplayVersion, "morvel-init 1.29.3 (edbc831ce 2026-11-02)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("morvel-init {}", fmt::join(c.args, " ")));
    auto r = parse(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind) << engine::to_string(r.error().kind());
    std::string text = engine::strip_ansi(r.error().render());
    // If the text has no newline, find returns npos, and substr(0, npos) keeps the whole text.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
  }
}

// Help is also returned as an error, of kind DisplayHelp. The listed texts must appear; the hidden
// options and their "Not for users" note must not.
TEST(SetupArgs, HelpLeavesOutTheHiddenOptions) {
  auto r = setup_mode::parse_args({"morvel-init", "--help"}, 200);
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(r.error().kind(), ErrorKind::DisplayHelp);
  std::string help = engine::strip_ansi(r.error().render());
  EXPECT_TRUE(help.starts_with("morvel-init 1.29.3 (edbc831ce 2026-11-02)\n\nThe installer for morvel\n\n"
                               "Usage: morvel-init[EXE] [OPTIONS]\n"))
      << help;
  for (std::string_view shown : {"--no-update-default-toolchain", "--default-toolchain <DEFAULT_TOOLCHAIN>",
                                 "[default: default] [possible values: minimal, default, complete]", "-V, --version"})
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  for (std::string_view hidden : {"self-replace", "dump-testament", "Not for users"})
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
}

}  // namespace
}  // namespace morvel::cli
