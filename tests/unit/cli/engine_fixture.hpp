/*
 * Provides the command tree and styles the engine tests share, and dump, which flattens parse
 * results into one comparable line. fixture_tree builds a new, unbuilt Command on each call. Parse
 * tests hand it straight to parse, while help tests build it first. dump walks the matched ids in
 * the order the matches list them and recurses into the chosen subcommand.
 */
#pragma once
// A small command tree that exercises every feature of the engine: flags
// that conflict, an optional positional beside subcommands, aliases,
// appended and delimited values, enumerations with defaults, a command
// group that needs a subcommand, trailing values, an exclusive group and a
// hidden command.

#include <string>

#include "cli/engine/command.hpp"
#include "cli/engine/matches.hpp"

namespace morvel::cli::engine::test {

enum class Mode { Enable, Disable, CheckOnly };

// Bold bright colors for headers, errors, literals and invalid values, and plain cyan for
// placeholders. The help tests look for these exact escape sequences, e.g. bold plus bright green
// before 'Commands:'.
inline Styles test_styles() {
  Styles s;
  s.header = Style{}.bolded().fg_color(AnsiColor::BrightGreen);
  s.error = Style{}.bolded().fg_color(AnsiColor::BrightRed);
  s.usage = s.header;
  s.literal = Style{}.bolded().fg_color(AnsiColor::BrightCyan);
  s.placeholder = Style{}.fg_color(AnsiColor::Cyan);
  s.valid = s.literal;
  s.invalid = Style{}.bolded().fg_color(AnsiColor::BrightYellow);
  return s;
}

// Only the three exact lowercase words parse. 'Enable' or 'check_only' are rejected, and the help
// tests expect 'check_only' to draw a tip naming 'check-only'.
inline ValueParser mode_parser() {
  return ValueParser::enumerated<Mode>(
      {{"enable", Mode::Enable}, {"disable", Mode::Disable}, {"check-only", Mode::CheckOnly}});
}

// verbose and quiet conflict in both directions and share the multiple-choice group 'Tool'.
// '+name' is an optional positional beside the subcommands, so one free word fills it and a second
// must name a subcommand. 'exec' allows hyphen values, so a later '-q' there is a word. 'doc'
// makes --book and --std exclusive through the group 'page'.
inline Command fixture_tree() {
  return Command("tool")
      .bin_name("tool[EXE]")
      .version("1.2.3")
      .about("A tool for tests")
      .before_help("tool 1.2.3")
      .after_help("Discussion:\n  Nothing to discuss.")
      .styles(test_styles())
      .term_width(80)
      .group(ArgGroup("Tool").multiple(true))
      .arg(Arg("verbose").short_name('v').long_name("verbose").action(ArgAction::SetTrue)
               .conflicts_with("quiet").group("Tool").help("Say more"))
      .arg(Arg("quiet").short_name('q').long_name("quiet").action(ArgAction::SetTrue)
               .conflicts_with("verbose").group("Tool").help("Say less"))
      .arg(Arg("+name").value_name("+name").value_hint(ValueHint::Other).help("A name with a plus"))
      .subcommand(Command("install")
                      .about("Install items")
                      .alias("add")
                      .visible_alias("i")
                      .arg(Arg("item").value_name("ITEM").action(ArgAction::Append)
                               .num_args(1, NumArgs::UNBOUNDED).help("Items to install"))
                      .arg(Arg("component").short_name('c').long_name("component")
                               .action(ArgAction::Append).value_delimiter(',').help("Components"))
                      .arg(Arg("mode").long_name("mode").value_parser(mode_parser()))
                      .arg(Arg("force").long_name("force").action(ArgAction::SetTrue).help("Force it")))
      .subcommand(Command("group")
                      .about("Things in groups")
                      .subcommand_required()
                      .arg_required_else_help()
                      .subcommand(Command("list").about("List them"))
                      .subcommand(Command("remove").about("Remove some").alias("rm")
                                      .arg(Arg("target").value_name("TARGET").required()
                                               .action(ArgAction::Append).num_args(1, NumArgs::UNBOUNDED))))
      .subcommand(Command("run")
                      .about("Run a command")
                      .arg(Arg("install").long_name("install").action(ArgAction::SetTrue))
                      .arg(Arg("toolchain").value_name("TOOLCHAIN").required())
                      .arg(Arg("command").value_name("COMMAND").required().action(ArgAction::Append)
                               .num_args(1, NumArgs::UNBOUNDED).trailing_var_arg()))
      .subcommand(Command("exec")
                      .about("Run anything")
                      .arg(Arg("quiet").short_name('q').action(ArgAction::SetTrue))
                      .arg(Arg("words").action(ArgAction::Append).num_args(1, NumArgs::UNBOUNDED)
                               .allow_hyphen_values()))
      .subcommand(Command("set")
                      .about("Change a setting")
                      .arg(Arg("mode").value_name("MODE").value_parser(mode_parser()).default_value("enable")))
      .subcommand(Command("doc")
                      .about("Open documents")
                      .group(ArgGroup("page").multiple(false))
                      .arg(Arg("book").long_name("book").action(ArgAction::SetTrue).group("page"))
                      .arg(Arg("std").long_name("std").action(ArgAction::SetTrue).group("page"))
                      .arg(Arg("path").long_name("path").action(ArgAction::SetTrue))
                      .arg(Arg("serve").long_name("serve").action(ArgAction::SetTrue).conflicts_with("path"))
                      .arg(Arg("dir").long_name("dir").value_parser(ValueParser::path())))
      .subcommand(Command("secret").hide().about("Not listed"));
}

// The matches as one line: "id=value,value ..." with the values as given,
// flags as true/false, defaults marked with "*", and the subcommand in
// braces.
inline std::string dump(const ArgMatches& m) {
  std::string out;
  for (const auto& id : m.ids()) {
    if (!out.empty()) out += ' ';
    out += id + "=";
    auto flag = m.get_one<bool>(id);
    auto raw = m.raw_values(id);
    // A flag reads as a bool and has no raw words, so it prints as true or false. An option prints
    // its given words, joined by commas across all its occurrences.
    if (flag && *flag && raw.empty()) {
      out += **flag ? "true" : "false";
    } else {
      for (std::size_t i = 0; i < raw.size(); ++i) out += (i ? "," : "") + raw[i];
    }
    // The star marks a value the parser filled in, such as 'verbose=false*' for an absent flag or
    // 'mode=enable*' for a bare 'set'.
    if (m.value_source(id) == ValueSource::DefaultValue) out += "*";
  }
  if (const std::string* name = m.subcommand_name()) {
    // The subcommand's matches follow in braces, so 'tool set' ends in 'set{mode=enable*}' and
    // nested subcommands nest the braces.
    out += (out.empty() ? "" : " ") + *name + "{" + dump(*m.subcommand_matches()) + "}";
  }
  return out;
}

}  // namespace morvel::cli::engine::test
