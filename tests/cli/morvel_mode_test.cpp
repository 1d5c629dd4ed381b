// The manager through the real executable: where help, version and parse
// errors go, with which exit codes, and the commands that run already.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fmt/ranges.h>

#include "cli/morvel_args.hpp"
#include "cli/testament.hpp"
#include "support/run_exe.hpp"
#include "support/scratch.hpp"

namespace morvel::test {
namespace {

// When the text has no newline, find returns npos and substr clamps to the end, so the whole text
// comes back; empty text gives an empty line.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Runs the manager with its homes in `home` (a shared scratch folder when none).
RunResult morvel(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {},
                 const ScratchDir* home = nullptr) {
  // Created once, on the first call that passes no home, and kept for the rest of the run, so
  // every such test sees whatever settings earlier runs left there; tests that need a fresh
  // settings file or a directory to be created pass their own home.
  static ScratchDir shared;
  if (!home) home = &shared;
  RunOptions opts;
  opts.args = std::move(args);
  // All three homes point into the scratch folder, so settings and toolchains come from there and
  // not from the user's own folders.
  opts.env = {{"HOME", home->path().string()},
              {"MORVEL_HOME", (*home / "morvel").string()},
              {"BROLLO_HOME", (*home / "brollo").string()}};
  // Caller entries are applied after the defaults, so one with the same name replaces the home
  // that was set above.
  for (auto& [k, v] : env) opts.env[k] = v;
  // The working directory is the scratch folder too, not wherever the test binary was started.
  opts.cwd = home->path();
  return run_morvel("morvel", opts);
}

// Built from the same version function the executable uses, so the expected text follows the build
// rather than a fixed number.
const std::string VERSION_LINE = "morvel " + cli::common::version();
// The tail of the message for a word that is neither a subcommand nor a toolchain; the first parse
// case appends it.
const std::string PLUS_HINT =
    "To override the toolchain using the 'morvel +toolchain' syntax, make sure to prefix the toolchain override "
    "with a '+'";

TEST(MorvelMode, VersionGoesToStandardOutput) {
  // Both spellings must behave alike; SCOPED_TRACE names the flag in any failure message.
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    auto r = morvel({flag});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, VERSION_LINE + "\n");
    // The note about the compiler goes to standard error, which leaves standard output holding
    // exactly the version line that the equality above checks.
    EXPECT_NE(r.err.find("This is the version for the morvel toolchain manager, not the zarnc compiler."),
              std::string::npos)
        << r.err;
  }
}

TEST(MorvelMode, VersionDisplayTakesTheToolchainWordAfterTheFlag) {
  // The word after the flag is still parsed as a toolchain: "++x" loses one '+' and is rejected as
  // '+x', yet the version line is already on standard output when the run exits with 1.
  auto r = morvel({"--version", "++x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, VERSION_LINE + "\n");
  EXPECT_NE(r.err.find("invalid toolchain name '+x'; valid toolchain names do not start with '+'"), std::string::npos)
      << r.err;
  // A well-formed +name placed before the flag lets the version print and exit 0.
  EXPECT_EQ(morvel({"+nightly", "--version"}).exit_code, 0);
}

TEST(MorvelMode, HelpOnStandardOutputAndWithoutASubcommandOnStandardError) {
  auto help = morvel({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.err.empty()) << help.err;
  EXPECT_TRUE(help.out.starts_with(VERSION_LINE + "\n\nThe Zarn toolchain installer\n\nUsage: morvel[EXE] [OPTIONS] "
                                                   "[+toolchain] [COMMAND]\n"))
      << help.out;
  EXPECT_TRUE(help.out.ends_with("    $ morvel toolchain install stable\n"));
  // Output goes to a pipe here, so no escape byte may appear unless colour is forced.
  EXPECT_EQ(help.out.find('\x1b'), std::string::npos) << "no colour when output is not a terminal";

  auto bare = morvel({});
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_TRUE(bare.out.empty()) << bare.out;
  // With no subcommand, the same help page goes to standard error with one extra trailing newline,
  // and the exit code is 1.
  EXPECT_EQ(bare.err, help.out + "\n");

  // MORVEL_TERM_COLOR=always forces ANSI styling even into a pipe; the test looks for a styled
  // heading and a styled example command.
  auto coloured = morvel({"--help"}, {{"MORVEL_TERM_COLOR", "always"}});
  EXPECT_EQ(coloured.exit_code, 0);
  EXPECT_NE(coloured.out.find("\x1b[1m\x1b[92mDiscussion:\x1b[0m"), std::string::npos) << coloured.out;
  EXPECT_NE(coloured.out.find("\x1b[1m\x1b[96m$ morvel update\x1b[0m"), std::string::npos);

  // At a width of 60 columns the description of -q wraps after "to"; the exact line pins where the
  // break falls.
  auto narrow = morvel({"-h"}, {{"MORVEL_TERM_WIDTH", "60"}});
  EXPECT_NE(narrow.out.find("  -q, --quiet    Disable progress output, set log level to\n"), std::string::npos)
      << narrow.out;
}

// One parse case: the words given, the expected exit code, the stream that must hold the text, and
// that text's first line.
struct Case {
  std::vector<std::string> args;
  int exit_code;
  bool on_stdout;     // where the parser's text goes
  std::string first;  // its first line
};

TEST(MorvelMode, ParseErrorsGoWhereTheirKindSays) {
  // The table fixes the stream for each kind of message: an unknown flag or subcommand lands on
  // standard output, while an invalid value, a conflict or a missing argument lands on standard
  // error. A group such as "toolchain" given without a subcommand prints its own page to standard
  // output but exits 1.
  const Case cases[] = {
      {{"frobnicate"}, 1, false,
       "error: invalid value 'frobnicate' for '[+toolchain]': \"frobnicate\" is not a valid subcommand, so it was "
       "interpreted as a toolchain name, but it is also invalid. " + PLUS_HINT},
      {{"+"}, 1, false, "error: invalid value '+' for '[+toolchain]': invalid toolchain name ''"},
      {{"++x"}, 1, false,
       "error: invalid value '++x' for '[+toolchain]': invalid toolchain name '+x'; valid toolchain names do not "
       "start with '+'"},
      {{"-v", "-q"}, 1, false, "error: the argument '--verbose' cannot be used with '--quiet'"},
      {{"set", "profile", "maximal"}, 1, false, "error: invalid value 'maximal' for '[PROFILE_NAME]'"},
      {{"--frobnicate"}, 1, true, "error: unexpected argument '--frobnicate' found"},
      {{"install", "--frobnicate"}, 1, true, "error: unexpected argument '--frobnicate' found"},
      {{"uninstall"}, 1, false, "error: the following required arguments were not provided:"},
      {{"toolchain", "frobnicate"}, 1, true, "error: unrecognized subcommand 'frobnicate'"},
      {{"toolchain"}, 1, true, "Install, uninstall, or list toolchains"},
      {{"help", "set"}, 0, true, "Alter morvel settings"},
  };
  for (const auto& c : cases) {
    // The trace label is built from the first one or two words, and is empty for an empty argument
    // list.
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto r = morvel(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    const std::string& where = c.on_stdout ? r.out : r.err;
    const std::string& other = c.on_stdout ? r.err : r.out;
    EXPECT_EQ(first_line(where), c.first);
    // The text may go to only one stream, so the other must be completely empty.
    EXPECT_TRUE(other.empty()) << other;
  }
}

TEST(MorvelMode, DumpTestamentPrintsTheBuildRecord) {
  auto r = morvel({"dump-testament"});
  EXPECT_EQ(r.exit_code, 0);
  std::string want;
  // The lines are joined with nothing between them, so the output must be exactly these strings in
  // order.
  for (const auto& line : cli::common::testament_lines()) want += line;
  EXPECT_EQ(r.out, want);
}

TEST(MorvelMode, VerboseShowsDebugEventsUnlessTheUserSetTheFilter) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> morvel_log;
    bool debug_shown;
  };
  // Cases: -v shows debug events; without -v they stay hidden; a MORVEL_LOG filter wins over -v;
  // and an empty MORVEL_LOG behaves as if it were unset, so -v shows them again.
  for (const auto& c : {Case{{"-v", "dump-testament"}, std::nullopt, true},
                        Case{{"dump-testament"}, std::nullopt, false},
                        Case{{"-v", "dump-testament"}, "morvel=info", false},
                        Case{{"-v", "dump-testament"}, "", true}}) {
    // An unset MORVEL_LOG is labelled "(unset)", which keeps it apart from the empty-string case.
    SCOPED_TRACE(fmt::format("{} MORVEL_LOG={}", c.args[0], c.morvel_log.value_or("(unset)")));
    // A new home for each case means the directory is created again on every run, so the debug
    // event has a chance to appear; the shared home would already have it.
    ScratchDir home;  // a new morvel home is created, at debug level
    auto r = morvel(c.args, {{"MORVEL_LOG", c.morvel_log}}, &home);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.find("creating directory") != std::string::npos, c.debug_shown) << r.err;
  }
}

TEST(MorvelMode, CommandsReadTheSettingsButHelpDoesNot) {
  ScratchDir home;
  // Settings at version "2" are the old layout, so ordinary commands must refuse to run.
  write_file(home / "morvel" / "settings.toml", "version = \"2\"\n");
  auto old = morvel({"dump-testament"}, {}, &home);
  EXPECT_EQ(old.exit_code, 1);
  EXPECT_NE(old.err.find("morvel's metadata is out of date. run `morvel self upgrade-data`"), std::string::npos)
      << old.err;
  // The one command that upgrades the old layout gets past it.
  auto upgrade = morvel({"self", "upgrade-data"}, {}, &home);
  // The upgrade rewrites the settings, after which the same command that failed succeeds.
  EXPECT_EQ(upgrade.exit_code, 0) << upgrade.err;
  EXPECT_EQ(morvel({"dump-testament"}, {}, &home).exit_code, 0);

  // Settings that are not valid TOML: help must still work, which shows that the help path does
  // not read the file.
  write_file(home / "morvel" / "settings.toml", "broken = [\n");
  EXPECT_EQ(morvel({"--help"}, {}, &home).exit_code, 0);
  auto bare = morvel({}, {}, &home);
  // A bare call still exits 1 with its help on standard error, rather than failing on the broken
  // settings.
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_TRUE(bare.err.starts_with(VERSION_LINE)) << bare.err;
  // Neither run rewrote the broken file.
  EXPECT_EQ(read_file(home / "morvel" / "settings.toml"), "broken = [\n");
}

TEST(MorvelMode, TheInstallerParsesItsOwnCommandLine) {
  // MORVEL_FORCE_ARG0 makes the executable act as if started as morvel-init, so it parses the
  // installer's own command line, whose help lists no self-replace or dump-testament.
  auto help = morvel({"--help"}, {{"MORVEL_FORCE_ARG0", "morvel-init"}});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("morvel-init " + cli::common::version() + "\n\nThe installer for morvel\n\n"
                                   "Usage: morvel-init[EXE] [OPTIONS]\n"))
      << help.out;
  EXPECT_EQ(help.out.find("self-replace"), std::string::npos);
  EXPECT_EQ(help.out.find("dump-testament"), std::string::npos);

  auto version = morvel({"-V"}, {{"MORVEL_FORCE_ARG0", "morvel-init"}});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "morvel-init " + cli::common::version() + "\n");

  auto conflict = morvel({"-v", "-q"}, {{"MORVEL_FORCE_ARG0", "morvel-init"}});
  EXPECT_EQ(conflict.exit_code, 1);
  EXPECT_NE(conflict.err.find("the argument '--verbose' cannot be used with '--quiet'"), std::string::npos)
      << conflict.err;

  // The installer takes --dump-testament as a flag, where the manager has it as a subcommand.
  auto testament = morvel({"--dump-testament"}, {{"MORVEL_FORCE_ARG0", "morvel-init"}});
  EXPECT_EQ(testament.exit_code, 0);
  EXPECT_TRUE(testament.out.starts_with("Morvel version renders as: " + cli::common::version() + "\n")) << testament.out;
}

// Every command and subcommand answers `help <path>` and `<path> --help`
// with its own page, whose usage line names the whole path.
TEST(MorvelMode, EveryCommandHasHelp) {
  // The command tree is built in-process from the same definition the executable parses with, so
  // the paths walked here match what the binary accepts.
  cli::engine::Command root = cli::Morvel::command();
  root.build_all();
  std::vector<std::vector<std::string>> paths;
  // A generic lambda cannot name itself, so it receives itself as self; help subcommands are
  // skipped, and every group as well as every leaf is recorded as a path.
  auto walk = [&](auto& self, const cli::engine::Command& c, std::vector<std::string> path) -> void {
    for (const auto& sub : c.get_subcommands()) {
      if (sub.is_help_command()) continue;
      auto p = path;
      p.push_back(sub.get_name());
      paths.push_back(p);
      self(self, sub, p);
    }
  };
  walk(walk, root, {});
  // Guards against a walk that finds nothing, which would let the loop below pass without checking
  // anything.
  ASSERT_GT(paths.size(), 30u);
  for (const auto& path : paths) {
    std::string joined = fmt::format("{}", fmt::join(path, " "));
    SCOPED_TRACE(joined);
    std::vector<std::string> help_args{"help"};
    help_args.insert(help_args.end(), path.begin(), path.end());
    auto by_word = morvel(help_args);
    std::vector<std::string> flag_args = path;
    flag_args.push_back("--help");
    auto by_flag = morvel(flag_args);
    EXPECT_EQ(by_word.exit_code, 0) << by_word.err;
    EXPECT_EQ(by_flag.exit_code, 0) << by_flag.err;
    EXPECT_NE(by_word.out.find("Usage: morvel[EXE] " + joined), std::string::npos) << by_word.out;
    // Asking through the help word and through the flag must give byte-identical pages.
    EXPECT_EQ(by_word.out, by_flag.out);
  }
}

}  // namespace
}  // namespace morvel::test
