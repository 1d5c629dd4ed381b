/*
 * Tests what the engine renders: help pages, usage lines, error messages with tips, the version
 * line, typed reads from matches, and the internal errors that contradictory definitions raise.
 * built() takes a command by value, builds it and returns it, and every help page here is rendered
 * from a built command. Exact texts are compared under Styles::plain() or after strip_ansi.
 */
#include <gtest/gtest.h>

#include "cli/engine/internal_error.hpp"
#include "cli/engine/parser.hpp"
#include "unit/cli/engine_fixture.hpp"

namespace morvel::cli::engine::test {
namespace {

Command built(Command c) {
  c.build();
  return c;
}

// Only names the fixture defines are passed, because the pointer is dereferenced without a check.
const Command& sub(const Command& c, std::string_view name) { return *c.find_subcommand(name); }

// 'secret' is hidden and 'add' is a hidden alias, so only 'i' shows. The engine adds a help
// subcommand, -h and, from version(), -V. All sections align to one column, two spaces past the
// widest name '-v, --verbose'.
TEST(EngineHelp, RootHelpHasItsPartsInOrder) {
  Command root = built(fixture_tree());
  EXPECT_EQ(strip_ansi(root.render_help()),
            "tool 1.2.3\n"
            "\n"
            "A tool for tests\n"
            "\n"
            "Usage: tool[EXE] [OPTIONS] [+name] [COMMAND]\n"
            "\n"
            "Commands:\n"
            "  install        Install items [aliases: i]\n"
            "  group          Things in groups\n"
            "  run            Run a command\n"
            "  exec           Run anything\n"
            "  set            Change a setting\n"
            "  doc            Open documents\n"
            "  help           Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Arguments:\n"
            "  [+name]        A name with a plus\n"
            "\n"
            "Options:\n"
            "  -v, --verbose  Say more\n"
            "  -q, --quiet    Say less\n"
            "  -h, --help     Print help\n"
            "  -V, --version  Print version\n"
            "\n"
            "Discussion:\n"
            "  Nothing to discuss.\n");
  // No long texts: the long help is the same page.
  EXPECT_EQ(root.render_long_help(), root.render_help());
}

TEST(EngineHelp, StylesArePaintedOnlyWhenSet) {
  Command root = built(fixture_tree());
  std::string help = root.render_help();
  EXPECT_NE(help.find("\x1b[1m\x1b[92mCommands:\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("\x1b[1m\x1b[92mUsage:\x1b[0m \x1b[1m\x1b[96mtool[EXE]\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("\x1b[1m\x1b[96m--verbose\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("\x1b[36m[+name]\x1b[0m"), std::string::npos);
  // Subcommands inherit the styles of their parent.
  EXPECT_NE(sub(root, "set").render_help().find("\x1b[1m\x1b[92mArguments:\x1b[0m"), std::string::npos);

  // With plain styles no escape appears at all, and the page equals the styled page with its
  // escapes stripped, so styling never changes the text or its spacing.
  Command plain = built(fixture_tree().styles(Styles::plain()));
  EXPECT_EQ(plain.render_help().find('\x1b'), std::string::npos);
  EXPECT_EQ(plain.render_help(), strip_ansi(help));
}

TEST(EngineHelp, DefaultsAndPossibleValuesAreNoted) {
  Command root = built(fixture_tree().styles(Styles::plain()));
  // The default and the possible values are noted even though the argument has no help text of its
  // own.
  EXPECT_EQ(sub(root, "set").render_help(),
            "Change a setting\n"
            "\n"
            "Usage: tool[EXE] set [OPTIONS] [MODE]\n"
            "\n"
            "Arguments:\n"
            "  [MODE]      [default: enable] [possible values: enable, disable, check-only]\n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");
  // A required appended positional shows as <TARGET>..., after every parent command on the path.
  EXPECT_EQ(sub(sub(root, "group"), "remove").render_usage(), "Usage: tool[EXE] group remove [OPTIONS] <TARGET>...");
}

TEST(EngineHelp, HelpTextsWrapToTheTerminalWidth) {
  Command c = Command("w")
                  .term_width(40)
                  .arg(Arg("long").long_name("long").action(ArgAction::SetTrue).help(
                      "one two three four five six seven eight nine ten eleven"));
  c.build();
  // At width 40 the help column starts at 14, leaving 26 columns. 'one two three four five' is 23
  // wide, and adding ' six' would make 27, so the line breaks there.
  EXPECT_EQ(c.render_help(),
            "Usage: w [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --long  one two three four five\n"
            "              six seven eight nine ten\n"
            "              eleven\n"
            "  -h, --help  Print help\n");
  // Too narrow for a column: each help text goes below its name.
  Command narrow = std::move(c).term_width(24);
  narrow.build();
  // At width 24 each text moves under its name, indented 10, which leaves 14 columns. 'one two
  // three' is 13 wide, so ' four' wraps, and a blank line separates the entries.
  EXPECT_EQ(narrow.render_help(),
            "Usage: w [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --long\n"
            "          one two three\n"
            "          four five six\n"
            "          seven eight\n"
            "          nine ten\n"
            "          eleven\n"
            "\n"
            "  -h, --help\n"
            "          Print help\n");
}

TEST(EngineHelp, ErrorsRenderWithLabelUsageAndHint) {
  auto bad_value = parse(fixture_tree().styles(Styles::plain()), {"tool", "install", "--mode", "check_only"});
  ASSERT_FALSE(bad_value);
  // A bad value gets its possible values and a similar-value tip but no usage line, unlike the
  // conflict below.
  EXPECT_EQ(bad_value.error().render(),
            "error: invalid value 'check_only' for '--mode <MODE>'\n"
            "  [possible values: enable, disable, check-only]\n"
            "\n"
            "  tip: a similar value exists: 'check-only'\n"
            "\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(bad_value.error().suggestion(), "check-only");

  auto conflict = parse(fixture_tree().styles(Styles::plain()), {"tool", "-v", "-q"});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().render(),
            "error: the argument '--verbose' cannot be used with '--quiet'\n"
            "\n"
            "Usage: tool[EXE] [OPTIONS] [+name] [COMMAND]\n"
            "\n"
            "For more information, try '--help'.\n");

  auto nested = parse(fixture_tree().styles(Styles::plain()), {"tool", "group", "lst"});
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().render(),
            "error: unrecognized subcommand 'lst'\n"
            "\n"
            "  tip: a similar subcommand exists: 'list'\n"
            "\n"
            "Usage: tool[EXE] group [OPTIONS] <COMMAND>\n"
            "\n"
            "For more information, try '--help'.\n");

  // The fixture's own styles paint 'error:' bold bright red and the argument name in the invalid
  // style, bold bright yellow.
  auto styled = parse(fixture_tree(), {"tool", "-v", "-q"});
  ASSERT_FALSE(styled);
  EXPECT_TRUE(styled.error().render().starts_with("\x1b[1m\x1b[91merror:\x1b[0m the argument '\x1b[1m\x1b[93m--verbose"));
}

TEST(EngineHelp, VersionLineAndRawErrors) {
  auto v = parse(fixture_tree(), {"tool", "--version"});
  ASSERT_FALSE(v);
  // A version request fails with an error whose rendering is just the version line.
  EXPECT_EQ(v.error().render(), "tool 1.2.3\n");

  // A raw error, as extraction makes them, gets the command's usage and hint.
  Command root = built(fixture_tree().styles(Styles::plain()));
  // raw carries only the message, and with_cmd attaches the command so the rendering gains its
  // usage line and hint.
  ParseError e = ParseError::raw(ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided")
                     .with_cmd(root);
  EXPECT_EQ(e.message(), "a subcommand is required but one was not provided");
  EXPECT_TRUE(e.render().starts_with("error: a subcommand is required but one was not provided\n\nUsage: tool[EXE]"));
}

TEST(EngineMatches, TakingValuesChecksTheirType) {
  auto r = parse(fixture_tree(), {"tool", "-v", "install", "-c", "a,b", "-c", "c", "--mode", "disable", "x"});
  ASSERT_TRUE(r) << r.error().render();
  ArgMatches m = std::move(*r);

  // Reading a bool flag as a string fails, naming the id and both types, and keeps the entry. A
  // matching read removes it, after which the same read gives an empty optional instead of an
  // error.
  auto wrong = m.remove_one<std::string>("verbose");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().id, "verbose");
  EXPECT_EQ(wrong.error().message(), "the value is stored as `bool` but was read as `std::string`");
  EXPECT_TRUE(m.contains_id("verbose")) << "a refused read leaves the entry";
  EXPECT_EQ(m.remove_one<bool>("verbose").value(), true);
  EXPECT_FALSE(m.contains_id("verbose"));
  EXPECT_EQ(m.remove_one<bool>("verbose").value(), std::nullopt);

  auto sub_m = m.remove_subcommand();
  ASSERT_TRUE(sub_m);
  EXPECT_EQ(sub_m->first, "install");
  EXPECT_EQ(m.subcommand_name(), nullptr);
  ArgMatches& im = sub_m->second;
  // remove_occurrences keeps each -c apart, with 'a,b' split inside the first. 'target' belongs to
  // another subcommand and reads as absent, while reading the bool 'force' as int fails.
  EXPECT_EQ(im.remove_occurrences<std::string>("component").value(),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
  EXPECT_EQ(im.remove_one<Mode>("mode").value(), Mode::Disable);
  EXPECT_EQ(im.remove_many<std::string>("item").value(), std::vector<std::string>{"x"});
  EXPECT_EQ(im.remove_many<std::string>("target").value(), std::nullopt);
  EXPECT_FALSE(im.remove_many<int>("force"));
}

TEST(EngineDefinitions, ContradictoryDefinitionsAreInternalErrors) {
  // build catches these clashes: the process exits with code 101 and an internal error naming the
  // command and the clash, including an alias equal to a sibling's name.
  EXPECT_EXIT(built(Command("x").arg(Arg("a").long_name("a")).arg(Arg("a").long_name("b"))),
              testing::ExitedWithCode(101), "internal error: command 'x': argument id 'a' defined twice");
  EXPECT_EXIT(built(Command("x").arg(Arg("a").long_name("a").conflicts_with("nothing"))),
              testing::ExitedWithCode(101), "conflicts with unknown 'nothing'");
  EXPECT_EXIT(built(Command("x").subcommand(Command("y").alias("z")).subcommand(Command("z"))),
              testing::ExitedWithCode(101), "subcommand name 'z' used twice");
}

}  // namespace
}  // namespace morvel::cli::engine::test
