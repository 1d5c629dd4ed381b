/*
 * Tests the morvel command line. parse_args turns an argument list into a Morvel record or a typed
 * error, and describe flattens the record to one line so a table can hold each expectation. Other
 * tests build the command tree, in part or whole, to check the order and styles of the help page,
 * possible values and defaults, and that every command offers help. The last tests give hand-made
 * ArgMatches straight to the extraction step: a missing or unknown subcommand, a flag with no
 * value, and a value stored under another type, which ends the process with code 101.
 */
#include <gtest/gtest.h>

#include "cli/engine/parser.hpp"
#include "cli/morvel_args.hpp"

namespace morvel::cli {
namespace {

using engine::ErrorKind;

// If the text has no newline, find returns npos and substr keeps the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The parsed record as one line, for table comparisons.
std::string describe(const Morvel& m) {
  // Always starts with the two global flags. The toolchain override, the command path and the
  // fields of a few subcommands follow only when present.
  std::string out = fmt::format("v={} q={}", m.verbose, m.quiet);
  if (m.plus_toolchain) out += " +" + m.plus_toolchain->to_string();
  // Without a subcommand the line stops at the global options, e.g. "v=false q=false".
  if (!m.subcmd) return out;
  const auto& v = m.subcmd->value;
  out += " " + m.subcmd->command_path();
  // Only self uninstall adds its flags. Other self subcommands show just their path.
  if (auto* s = std::get_if<MorvelSubcmd::Self_>(&v))
    if (auto* u = std::get_if<SelfSubcmd::Uninstall>(&s->subcmd.value))
      out += fmt::format(" y={} no_modify_path={}", u->no_prompt, u->no_modify_path);
  if (auto* s = std::get_if<MorvelSubcmd::Set>(&v)) {
    const auto& sv = s->subcmd.value;
    if (auto* p = std::get_if<SetSubcmd::Profile>(&sv)) out += " " + std::string(toolchain::to_string(p->profile_name));
    if (auto* p = std::get_if<SetSubcmd::AutoSelfUpdate>(&sv))
      out += " " + std::string(settings::to_string(p->auto_self_update_mode));
    if (auto* p = std::get_if<SetSubcmd::AutoInstall>(&sv))
      out += " " + std::string(settings::to_string(p->auto_install_mode));
    if (auto* p = std::get_if<SetSubcmd::DefaultHost>(&sv)) out += " " + p->host_tuple;
  }
  // Completions shows the shell and the command the script is made for, e.g. "bash morvel" when no
  // command is given.
  if (auto* c = std::get_if<MorvelSubcmd::Completions>(&v))
    out += fmt::format(" {} {}", engine::to_string(c->shell), to_string(c->command));
  return out;
}

// A case expects either a record, in want, or an error, in kind and first; kind decides which one
// is checked.
struct Case {
  std::vector<std::string> args;
  std::string want;               // describe() of the record
  std::optional<ErrorKind> kind;  // or the error kind
  std::string first;              // and its first line, without styles
};

// Aliases resolve to their full path ("add" gives install, "up" gives update). Global flags after
// a subcommand are unknown arguments. Version and help arrive as errors of their own kinds. A word
// that is not a subcommand is tried as a toolchain name. Values must match exactly in case and
// spelling, and omitted enumerated values take their defaults.
TEST(MorvelArgs, CommandLinesGiveRecordsOrErrors) {
  const std::string plus_hint =
      "To override the toolchain using the 'morvel +toolchain' syntax, make sure to prefix the toolchain "
      "override with a '+'";
  const Case cases[] = {
      {{}, "v=false q=false", {}, ""},
      {{"-v"}, "v=true q=false", {}, ""},
      {{"-q", "show"}, "v=false q=true show", {}, ""},
      {{"-v", "-q"}, "", ErrorKind::ArgumentConflict, "error: the argument '--verbose' cannot be used with '--quiet'"},
      {{"-v", "-q", "show"}, "", ErrorKind::ArgumentConflict,
       "error: the argument '--verbose' cannot be used with '--quiet'"},
      {{"+nightly"}, "v=false q=false +nightly", {}, ""},
      {{"+stable", "set", "profile", "minimal"}, "v=false q=false +stable set profile minimal", {}, ""},
      {{"frobnicate"}, "", ErrorKind::ValueValidation,
       "error: invalid value 'frobnicate' for '[+toolchain]': \"frobnicate\" is not a valid subcommand, so it was "
       "interpreted as a toolchain name, but it is also invalid. " + plus_hint},
      {{"+"}, "", ErrorKind::ValueValidation, "error: invalid value '+' for '[+toolchain]': invalid toolchain name ''"},
      {{"++nightly"}, "", ErrorKind::ValueValidation,
       "error: invalid value '++nightly' for '[+toolchain]': invalid toolchain name '+nightly'; valid toolchain "
       "names do not start with '+'"},
      {{"+stable", "frob"}, "", ErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'frob'"},
      {{"--frobnicate"}, "", ErrorKind::UnknownArgument, "error: unexpected argument '--frobnicate' found"},
      {{"--version"}, "", ErrorKind::DisplayVersion, "morvel 1.29.3 (edbc831ce 2026-11-02)"},
      {{"-V"}, "", ErrorKind::DisplayVersion, "morvel 1.29.3 (edbc831ce 2026-11-02)"},
      {{"show", "--version"}, "", ErrorKind::UnknownArgument, "error: unexpected argument '--version' found"},
      {{"-h"}, "", ErrorKind::DisplayHelp, "morvel 1.29.3 (edbc831ce 2026-11-02)"},
      {{"show", "home", "-v"}, "", ErrorKind::UnknownArgument, "error: unexpected argument '-v' found"},
      {{"dump-testament"}, "v=false q=false dump-testament", {}, ""},
      {{"add", "stable"}, "v=false q=false install", {}, ""},
      {{"up"}, "v=false q=false update", {}, ""},
      {{"toolchain", "up", "stable"}, "v=false q=false toolchain install", {}, ""},
      {{"toolchain"}, "", ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "Install, uninstall, or list toolchains"},
      {{"toolchain", "frobnicate"}, "", ErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'frobnicate'"},
      {{"self", "up"}, "v=false q=false self update", {}, ""},
      {{"self", "uninstall", "-y"}, "v=false q=false self uninstall y=true no_modify_path=false", {}, ""},
      {{"self", "uninstall", "--no-modify-path"}, "v=false q=false self uninstall y=false no_modify_path=true", {}, ""},
      {{"set", "profile"}, "v=false q=false set profile default", {}, ""},
      {{"set", "auto-self-update"}, "v=false q=false set auto-self-update enable", {}, ""},
      {{"set", "auto-install"}, "v=false q=false set auto-install enable", {}, ""},
      {{"set", "auto-self-update", "check-only"}, "v=false q=false set auto-self-update check-only", {}, ""},
      {{"set", "auto-self-update", "check_only"}, "", ErrorKind::InvalidValue,
       "error: invalid value 'check_only' for '[AUTO_SELF_UPDATE_MODE]'"},
      {{"set", "profile", "COMPLETE"}, "", ErrorKind::InvalidValue, "error: invalid value 'COMPLETE' for '[PROFILE_NAME]'"},
      {{"set", "auto-install", "Enable"}, "", ErrorKind::InvalidValue,
       "error: invalid value 'Enable' for '[AUTO_INSTALL_MODE]'"},
      {{"set", "profile", "maximal"}, "", ErrorKind::InvalidValue, "error: invalid value 'maximal' for '[PROFILE_NAME]'"},
      {{"set", "default-host"}, "", ErrorKind::MissingRequiredArgument,
       "error: the following required arguments were not provided:"},
      {{"set", "default-host", "x86_64-unknown-linux-gnu"}, "v=false q=false set default-host x86_64-unknown-linux-gnu", {}, ""},
      {{"completions", "bash"}, "v=false q=false completions bash morvel", {}, ""},
      {{"completions", "zsh", "brollo"}, "v=false q=false completions zsh brollo", {}, ""},
      {{"completions", "Bash"}, "", ErrorKind::InvalidValue, "error: invalid value 'Bash' for '<SHELL>'"},
      {{"completions"}, "", ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
       "Generate tab-completion scripts for your shell"},
  };
  for (const auto& c : cases) {
    // parse_args expects the program name first, as in a real argv.
    std::vector<std::string> argv{"morvel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(argv, " ")));
    auto r = morvel_mode::parse_args(argv);
    if (!c.kind) {
      ASSERT_TRUE(r.has_value()) << r.error().render();
      EXPECT_EQ(describe(*r), c.want);
      continue;
    }
    // describe(*r) is evaluated only when the assertion fails, that is, when r holds a record.
    ASSERT_FALSE(r.has_value()) << describe(*r);
    EXPECT_EQ(r.error().kind(), *c.kind) << engine::to_string(r.error().kind());
    // Styles are stripped before the first line is cut, so expectations are plain text.
    EXPECT_EQ(first_line(engine::strip_ansi(r.error().render())), c.first);
  }
}

// A mistyped word gets the nearest valid one: a value ("checkonly"), a value in the wrong case
// ("COMPLETE"), or a subcommand after a toolchain ("updat").
TEST(MorvelArgs, MistypedWordsGetSuggestions) {
  auto r = morvel_mode::parse_args({"morvel", "set", "auto-self-update", "checkonly"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().suggestion(), "check-only");
  r = morvel_mode::parse_args({"morvel", "set", "profile", "COMPLETE"});
  EXPECT_EQ(r.error().suggestion(), "complete");
  r = morvel_mode::parse_args({"morvel", "+stable", "updat"});
  EXPECT_EQ(r.error().suggestion(), "update");
}

TEST(MorvelArgs, RootHelpShowsItsPartsInOrder) {
  engine::Command root = Morvel::command();
  // build is needed before render_help.
  root.build();
  std::string help = root.render_help();
  std::string plain = engine::strip_ansi(help);
  std::vector<std::string> in_order = {
      "morvel 1.29.3 (edbc831ce 2026-11-02)\n\nThe Zarn toolchain installer\n\nUsage: morvel[EXE] [OPTIONS] [+toolchain] [COMMAND]\n",
      "\nCommands:\n  install ", "  completions ", "\nArguments:\n  [+toolchain] ", "\nOptions:\n  -v, --verbose ",
      "  -q, --quiet ", "  -V, --version ", "\nDiscussion:\n  Morvel installs", "\nCommon commands:\n",
      "    $ morvel update\n    \n  Install the current", "    $ morvel toolchain install stable\n"};
  // Each piece is searched from the end of the previous match, so the pieces must appear in this
  // order and must not overlap.
  std::size_t at = 0;
  for (const auto& piece : in_order) {
    SCOPED_TRACE(piece);
    std::size_t found = plain.find(piece, at);
    ASSERT_NE(found, std::string::npos) << plain;
    at = found + piece.size();
  }
  // at equals the page's length only if nothing follows the last piece.
  EXPECT_EQ(at, plain.size()) << "the page ends with the last example";
  // Hidden: dump-testament and every alias.
  for (std::string_view word : {"dump-testament", "upgrade", " add ", " rm "})
    EXPECT_EQ(plain.find(word), std::string::npos) << word;

  // Colour: headings bright green and bold, examples bright cyan and bold,
  // every styled span reset.
  EXPECT_NE(help.find("\x1b[1m\x1b[92mDiscussion:\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("\x1b[1m\x1b[92mCommon commands:\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("\x1b[1m\x1b[96m$ morvel update\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("\x1b[1m\x1b[96m$ morvel toolchain install stable\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("\x1b[1m\x1b[92mUsage:\x1b[0m \x1b[1m\x1b[96mmorvel[EXE]\x1b[0m"), std::string::npos);
  // The root's long help renders the same as its short help.
  EXPECT_EQ(root.render_long_help(), help);
}

// Subcommands are defined when used; building the whole tree runs every
// definition and its checks (a defect there ends the test run).
TEST(MorvelArgs, EveryCommandOfTheTreeBuilds) {
  engine::Command root = Morvel::command();
  root.build_all();
  std::vector<std::string> missing_help;
  // The lambda takes itself as a parameter to recurse, since a lambda cannot name itself. It
  // collects the name of each command that is neither a help command nor has a help flag.
  auto walk = [&](auto& self, const engine::Command& c) -> void {
    if (!c.is_help_command() && !c.has_help_flag()) missing_help.push_back(c.get_bin_name());
    for (const auto& sub : c.get_subcommands()) self(self, sub);
  };
  walk(walk, root);
  // front() is evaluated only when the expectation fails, that is, when the list is not empty.
  EXPECT_TRUE(missing_help.empty()) << missing_help.front();
  // The subcommand can be found only after build_all has defined it.
  const engine::Command* set = root.find_subcommand("set");
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->is_subcommand_required());
  EXPECT_NE(set->find_subcommand("auto-install"), nullptr);
}

TEST(MorvelArgs, EnumeratedArgumentsListTheirWordsAndDefaults) {
  engine::Command root = Morvel::command();
  root.build();
  // With b empty only one level is opened, e.g. help_of("completions", "").
  auto help_of = [&](std::string_view a, std::string_view b) {
    engine::Command* c = root.open_subcommand(a);
    if (!b.empty()) c = c->open_subcommand(b);
    return engine::strip_ansi(c->render_help());
  };
  // Possible values are listed in their defined order, after the default.
  EXPECT_NE(help_of("set", "profile").find("[default: default] [possible values: minimal, default, complete]"),
            std::string::npos);
  EXPECT_NE(help_of("set", "auto-self-update").find("[default: enable] [possible values: enable, disable, check-only]"),
            std::string::npos);
  EXPECT_NE(help_of("set", "auto-install").find("[default: enable] [possible values: enable, disable]"),
            std::string::npos);
  std::string completions = help_of("completions", "");
  EXPECT_NE(completions.find("<SHELL>     [possible values: bash, elvish, fish, powershell, zsh]"), std::string::npos);
  EXPECT_NE(completions.find("[default: morvel] [possible values: morvel, brollo]"), std::string::npos);
  // The completions page ends with its last example.
  EXPECT_TRUE(completions.ends_with("    $ morvel completions zsh brollo > ~/.zfunc/_brollo\n"));
  EXPECT_NE(completions.find("PS C:\\> Test-Path $profile"), std::string::npos);
}

TEST(MorvelArgs, ExtractionErrorsHaveTheirKindAndMessage) {
  engine::ArgMatches none;
  // Matches with no subcommand give MissingSubcommand.
  auto missing = MorvelSubcmd::from_matches(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::MissingSubcommand);
  EXPECT_EQ(missing.error().message(), "a subcommand is required but one was not provided");

  engine::ArgMatches unknown;
  unknown.set_subcommand("frob", engine::ArgMatches{});
  // A subcommand name the record does not know gives InvalidSubcommand with the name quoted.
  auto bad = MorvelSubcmd::from_matches(unknown);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidSubcommand);
  EXPECT_EQ(bad.error().message(), "the subcommand 'frob' wasn't recognized");

  // A flag with no value at all: the record cannot be filled.
  engine::ArgMatches self;
  self.set_subcommand("uninstall", engine::ArgMatches{});
  // The uninstall matches have no entries at all, so filling the record stops at its first flag,
  // no_prompt.
  auto flagless = dispatch(SelfSubcmd::rows(), self);
  ASSERT_FALSE(flagless);
  EXPECT_EQ(flagless.error().kind(), ErrorKind::MissingRequiredArgument);
  EXPECT_EQ(flagless.error().message(), "the following required argument was not provided: no_prompt");
}

TEST(MorvelArgs, AValueOfAnotherTypeStopsTheProgram) {
  // As if the definition of `set profile` stored text instead of a Profile.
  engine::ArgMatches profile;
  // profile_name holds a std::string where the record reads a Profile.
  profile.entry("profile_name").occurrences = {{engine::AnyValue::of(std::string("minimal"))}};
  engine::ArgMatches set;
  // The profile matches are nested under set, and set under root, the path from_matches walks.
  set.set_subcommand("profile", std::move(profile));
  engine::ArgMatches root;
  root.set_subcommand("set", std::move(set));
  // EXPECT_EXIT runs the statement in a child process, expects exit code 101, and searches the
  // child's stderr with the third argument as a regular expression.
  EXPECT_EXIT((void)MorvelSubcmd::from_matches(root), testing::ExitedWithCode(101),
              "internal error: Mismatch between definition and access of `profile_name`. the value is stored as "
              "`std::string` but was read as `morvel::toolchain::Profile`");
}

}  // namespace
}  // namespace morvel::cli
