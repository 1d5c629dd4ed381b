/*
 * Runs the engine's parser over a table of command lines against the shared fixture. For each it
 * checks either the dumped matches or the error kind and the first line of the rendered error. A
 * second test uses a tree whose subcommands are defined only when a command line reaches them.
 * argv_of adds the program name, so each row lists only the words after it.
 */
#include <gtest/gtest.h>

#include "cli/engine/parser.hpp"
#include "unit/cli/engine_fixture.hpp"

namespace morvel::cli::engine::test {
namespace {

std::vector<std::string> argv_of(std::vector<std::string> words) {
  words.insert(words.begin(), "tool");
  return words;
}

// Without a newline, find returns npos and substr keeps the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A row with no kind must parse, and its want is compared with dump. A row with a kind must fail,
// and its want is ignored.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string want;            // dump of the matches, when the parse succeeds
  std::optional<ErrorKind> kind;  // the error kind, when it fails
  std::string first;           // the error's first line without styles
};

TEST(EngineParse, ArgvRowsGiveMatchesOrErrors) {
  // Ids print in the order they were first matched, with defaults last, so '--quiet' alone gives
  // 'quiet=true verbose=false*'. A flag given twice is a conflict, not a repeat. '-cz' takes z as
  // the value of -c. '--dir=' counts as no value. After '--' every word, 'set' and '-v' included,
  // fills the positional. Help and version requests render a page, so their first line is 'tool
  // 1.2.3' or the command's about text.
  const Case cases[] = {
      {"empty", {}, "verbose=false* quiet=false*", {}, ""},
      {"flags", {"-v"}, "verbose=true quiet=false*", {}, ""},
      {"long flag", {"--quiet"}, "quiet=true verbose=false*", {}, ""},
      {"conflict", {"-v", "-q"}, "", ErrorKind::ArgumentConflict,
       "error: the argument '--verbose' cannot be used with '--quiet'"},
      {"clustered conflict", {"-qv"}, "", ErrorKind::ArgumentConflict,
       "error: the argument '--quiet' cannot be used with '--verbose'"},
      {"flag twice", {"-v", "--verbose"}, "", ErrorKind::ArgumentConflict,
       "error: the argument '--verbose' cannot be used multiple times"},
      {"free word fills the positional", {"+x"}, "+name=+x verbose=false* quiet=false*", {}, ""},
      {"positional then subcommand", {"+x", "set"},
       "+name=+x verbose=false* quiet=false* set{mode=enable*}", {}, ""},
      {"second free word", {"+x", "instal"}, "", ErrorKind::InvalidSubcommand,
       "error: unrecognized subcommand 'instal'"},
      {"unknown long option", {"--verbos"}, "", ErrorKind::UnknownArgument,
       "error: unexpected argument '--verbos' found"},
      {"unknown short option", {"-x"}, "", ErrorKind::UnknownArgument,
       "error: unexpected argument '-x' found"},
      {"flag with a value", {"--verbose=yes"}, "", ErrorKind::TooManyValues,
       "error: unexpected value 'yes' for '--verbose' found; no more were expected"},
      {"help flag", {"-h"}, "", ErrorKind::DisplayHelp, "tool 1.2.3"},
      {"help after an argument", {"-v", "--help"}, "", ErrorKind::DisplayHelp, "tool 1.2.3"},
      {"version", {"-V"}, "", ErrorKind::DisplayVersion, "tool 1.2.3"},
      {"no version on subcommands", {"set", "--version"}, "", ErrorKind::UnknownArgument,
       "error: unexpected argument '--version' found"},
      {"hidden alias", {"add", "a"}, "verbose=false* quiet=false* install{item=a force=false*}", {}, ""},
      {"visible alias", {"i", "a", "b"}, "verbose=false* quiet=false* install{item=a,b force=false*}", {}, ""},
      {"appended and delimited", {"install", "-c", "a,b", "--component=c", "x", "y"},
       "verbose=false* quiet=false* install{component=a,b,c item=x,y force=false*}", {}, ""},
      {"option value from the same word", {"install", "-cz"}, "verbose=false* quiet=false* install{component=z force=false*}", {}, ""},
      {"option without its value", {"install", "--mode"}, "", ErrorKind::InvalidValue,
       "error: a value is required for '--mode <MODE>' but none was supplied"},
      {"enumeration", {"install", "--mode", "check-only"}, "verbose=false* quiet=false* install{mode=check-only force=false*}", {}, ""},
      {"enumeration is case-sensitive", {"install", "--mode", "Enable"}, "", ErrorKind::InvalidValue,
       "error: invalid value 'Enable' for '--mode <MODE>'"},
      {"option given twice", {"install", "--mode", "enable", "--mode", "disable"}, "",
       ErrorKind::ArgumentConflict, "error: the argument '--mode <MODE>' cannot be used multiple times"},
      {"default value", {"set"}, "verbose=false* quiet=false* set{mode=enable*}", {}, ""},
      {"given value", {"set", "disable"}, "verbose=false* quiet=false* set{mode=disable}", {}, ""},
      {"group shows help when empty", {"group"}, "", ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
       "Things in groups"},
      {"group needs a subcommand", {"group", "--help"}, "", ErrorKind::DisplayHelp, "Things in groups"},
      {"unknown nested subcommand", {"group", "lst"}, "", ErrorKind::InvalidSubcommand,
       "error: unrecognized subcommand 'lst'"},
      {"nested alias", {"group", "rm", "a"}, "verbose=false* quiet=false* group{remove{target=a}}", {}, ""},
      {"missing required", {"group", "remove"}, "", ErrorKind::MissingRequiredArgument,
       "error: the following required arguments were not provided:"},
      {"trailing values", {"run", "stable", "tool", "--version", "-x", "--"},
       "verbose=false* quiet=false* run{toolchain=stable command=tool,--version,-x,-- install=false*}", {}, ""},
      {"options before trailing values", {"run", "--install", "stable", "tool"},
       "verbose=false* quiet=false* run{install=true toolchain=stable command=tool}", {}, ""},
      // Only the first word of the command starts the trailing values.
      {"unknown long option before trailing values", {"run", "stable", "--unknown-option", "tool"}, "",
       ErrorKind::UnknownArgument, "error: unexpected argument '--unknown-option' found"},
      {"unknown short option before trailing values", {"run", "stable", "-x", "tool"}, "", ErrorKind::UnknownArgument,
       "error: unexpected argument '-x' found"},
      {"hyphen values", {"exec", "-q", "-x", "--y", "z", "-q"},
       "verbose=false* quiet=false* exec{quiet=true words=-x,--y,z,-q}", {}, ""},
      {"escape", {"--", "-v"}, "+name=-v verbose=false* quiet=false*", {}, ""},
      {"escaped word is not a subcommand", {"--", "set"}, "+name=set verbose=false* quiet=false*", {}, ""},
      {"exclusive group", {"doc", "--book", "--std"}, "", ErrorKind::ArgumentConflict,
       "error: the argument '--std' cannot be used with '--book'"},
      {"conflict in subcommand", {"doc", "--serve", "--path"}, "", ErrorKind::ArgumentConflict,
       "error: the argument '--serve' cannot be used with '--path'"},
      {"empty path", {"doc", "--dir="}, "", ErrorKind::InvalidValue,
       "error: a value is required for '--dir <DIR>' but none was supplied"},
      {"hidden command still runs", {"secret"}, "verbose=false* quiet=false* secret{}", {}, ""},
      {"help subcommand", {"help", "group", "remove"}, "", ErrorKind::DisplayHelp, "Remove some"},
      {"help of an unknown subcommand", {"help", "nope"}, "", ErrorKind::InvalidSubcommand,
       "error: unrecognized subcommand 'nope'"},
      {"invalid utf-8", {"install", "-c", "a\xff"}, "", ErrorKind::InvalidUtf8,
       "error: invalid UTF-8 was detected in one or more arguments"},
  };
  // Each row parses a new fixture, so nothing carries over from one row to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(fixture_tree(), argv_of(c.args));
    // Successful rows end here, and the dump also lists every defaulted id at each level.
    if (!c.kind) {
      ASSERT_TRUE(r.has_value()) << r.error().render();
      EXPECT_EQ(dump(*r), c.want);
      continue;
    }
    // The streamed dump only runs when the parse wrongly succeeded and shows what it matched.
    ASSERT_FALSE(r.has_value()) << dump(*r);
    EXPECT_EQ(r.error().kind(), *c.kind) << to_string(r.error().kind());
    // strip_ansi removes the colors the fixture's styles add, so the rows compare plain text.
    EXPECT_EQ(first_line(strip_ansi(r.error().render())), c.first);
    EXPECT_TRUE(r.error().is_completed());
  }
}

// A subcommand whose definition is deferred is listed and matched by its
// head alone; the rest is defined once, when a command line uses it, and
// then parses, inherits and reports like any other subcommand.
TEST(EngineParse, DeferredSubcommandsAreDefinedWhenUsed) {
  // Counts calls to the outer define callback, which shows when the deferred part gets built.
  int defined = 0;
  // Each call builds a new tree, so every parse below starts with 'later' still undefined.
  auto tree = [&] {
    return Command("tool")
        .bin_name("tool[EXE]")
        .version("1.2.3")
        .styles(test_styles())
        .subcommand(Command("later").about("Defined on use").alias("lt").define([&](Command c) {
          ++defined;
          return std::move(c)
              .arg(Arg("item").value_name("ITEM").required())
              .subcommand(Command("inner").about("Nested").define([](Command i) {
                return std::move(i).arg(Arg("fast").long_name("fast").action(ArgAction::SetTrue));
              }));
        }))
        .subcommand(Command("now").about("Defined at once"));
  };

  // Parsing another subcommand, asking for the version, and building and rendering the root's help
  // all leave 'later' undefined. Its line in the list comes from its about alone.
  auto r = parse(tree(), argv_of({"now"}));
  ASSERT_TRUE(r) << r.error().render();
  r = parse(tree(), argv_of({"--version"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::DisplayVersion);
  Command root = tree();
  root.build();
  EXPECT_NE(strip_ansi(root.render_help()).find("  later          Defined on use\n"), std::string::npos) << strip_ansi(root.render_help());
  EXPECT_EQ(defined, 0);

  // Reaching it through its alias defines it once, and the nested deferred 'inner' then parses its
  // own --fast. The dump uses the canonical name 'later'.
  r = parse(tree(), argv_of({"lt", "x", "inner", "--fast"}));
  ASSERT_TRUE(r) << r.error().render();
  EXPECT_EQ(dump(*r), "later{item=x inner{fast=true}}");
  EXPECT_EQ(defined, 1);
  ASSERT_NE(r->subcommand_matches(), nullptr);
  EXPECT_EQ(*r->subcommand_name(), "later");

  // The deferred part's own checks and inherited names apply as usual.
  r = parse(tree(), argv_of({"later"}));
  ASSERT_FALSE(r);
  // The usage line shows the deferred arguments after the root's bin_name, so the defined part
  // inherits from its parent.
  EXPECT_EQ(r.error().kind(), ErrorKind::MissingRequiredArgument);
  EXPECT_NE(strip_ansi(r.error().render()).find("Usage: tool[EXE] later [OPTIONS] <ITEM> [COMMAND]"), std::string::npos)
      << strip_ansi(r.error().render());
  // Asking for help through it defines both levels and reports the inner command's usage with its
  // full path.
  r = parse(tree(), argv_of({"help", "later", "inner"}));
  ASSERT_FALSE(r);
  EXPECT_NE(strip_ansi(r.error().render()).find("Usage: tool[EXE] later inner [OPTIONS]"), std::string::npos)
      << strip_ansi(r.error().render());

  // build_all defines every deferred part up front. The outer callback still runs only once, and
  // 'inner' ends up with its long option and the engine's help flag.
  defined = 0;
  Command all = tree();
  all.build_all();
  EXPECT_EQ(defined, 1);
  const Command* inner = all.find_subcommand("later")->find_subcommand("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner->find_long("fast"), nullptr);
  EXPECT_TRUE(inner->has_help_flag());
}

}  // namespace
}  // namespace morvel::cli::engine::test
