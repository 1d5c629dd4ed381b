/*
 * Builds the manager's root command and turns one command line into a Morvel record. define_args
 * adds the root's flag group, two flags and the "+toolchain" positional. It then hands the command
 * to MorvelSubcmd::define_subcommands and finishes it with texts, version and styles; command()
 * applies all of that to a fresh "morvel" command. parse_args gives extract::parse_record a
 * callable that builds the command, optionally with a terminal width, and fill copies the matches
 * into the record: flags, the optional override and, when the matched name is in the table, the
 * subcommand.
 */
#include "cli/morvel_args.hpp"

#include <fmt/format.h>

#include "cli/engine/parser.hpp"
#include "cli/help_styles.hpp"
#include "cli/testament.hpp"
#include "cli/value_parsers.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::ArgAction;
using engine::ArgGroup;
using engine::Command;

namespace {
// A format string for engine::format_styled: {0} takes HEADER_STYLE and {1} LITERAL_STYLE, and
// {0:#} and {1:#} end each style again.
constexpr std::string_view ROOT_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  Morvel installs The Zarn Programming Language from the official\n"
    "  release channels, enabling you to easily switch between stable,\n"
    "  beta, and nightly compilers and keep them updated. It makes\n"
    "  cross-compiling simpler with binary builds of the standard library\n"
    "  for common platforms.\n"
    "\n"
    "  If you are new to Zarn consider running `morvel doc --book` to\n"
    "  learn Zarn.\n"
    "\n"
    "{0}Common commands:{0:#}\n"
    "\n"
    "  Update Zarn toolchains and morvel\n"
    "\n"
    "    {1}$ morvel update{1:#}\n"
    "    \n"
    "  Install the current stable release of Zarn for your host platform\n"
    "\n"
    "    {1}$ morvel toolchain install stable{1:#}\n"
    "  ";
}  // namespace

Command Morvel::define_args(Command cmd) {
  // verbose and quiet conflict with each other, so giving both is a parse error; as SetTrue flags
  // they read false when absent. The group "Morvel" is marked multiple(true), so its members may
  // appear together. The positional at index 1 is read by plus_toolchain_value_parser.
  cmd = std::move(cmd)
            .group(ArgGroup("Morvel").multiple(true))
            .arg(Arg("verbose")
                     .short_name('v')
                     .long_name("verbose")
                     .value_name("VERBOSE")
                     .action(ArgAction::SetTrue)
                     .required(false)
                     .conflicts_with("quiet")
                     .group("Morvel")
                     .help("Set log level to 'DEBUG' if 'MORVEL_LOG' is unset"))
            .arg(Arg("quiet")
                     .short_name('q')
                     .long_name("quiet")
                     .value_name("QUIET")
                     .action(ArgAction::SetTrue)
                     .required(false)
                     .conflicts_with("verbose")
                     .group("Morvel")
                     .help("Disable progress output, set log level to 'WARN' if 'MORVEL_LOG' is unset"))
            .arg(Arg("+toolchain")
                     .index(1)
                     .value_name("+toolchain")
                     .num_args(1)
                     .value_parser(plus_toolchain_value_parser())
                     .value_hint(engine::ValueHint::Other)
                     .group("Morvel")
                     .help("Release channel (e.g. +stable) or custom toolchain to set override"));
  // Subcommands go in after the root's own arguments; define_subcommands sets the bin name
  // "morvel[EXE]", and the same name is set again just below.
  cmd = MorvelSubcmd::define_subcommands(std::move(cmd));
  return std::move(cmd)
      .about("The Zarn toolchain installer")
      .bin_name("morvel[EXE]")
      .version(common::version())
      .before_help(fmt::format("morvel {}", common::version()))
      .after_help(engine::format_styled(ROOT_AFTER_HELP, {HEADER_STYLE, LITERAL_STYLE}))
      .styles(help_styles());
}

Command Morvel::command() { return define_args(Command("morvel")); }

namespace morvel_mode {

namespace {
// Reads the flags in definition order; the first failing flag returns its error at once and leaves
// the rest unread. The override goes through extract::optional, which has no error path here.
extract::Extracted<Morvel> fill(engine::ArgMatches& m) {
  Morvel out;
  auto verbose = extract::flag(m, "verbose");
  if (!verbose) return std::unexpected(std::move(verbose).error());
  out.verbose = *verbose;
  auto quiet = extract::flag(m, "quiet");
  if (!quiet) return std::unexpected(std::move(quiet).error());
  out.quiet = *quiet;
  out.plus_toolchain = extract::optional<toolchain::ResolvableToolchainName>(m, "+toolchain");
  // Only a name found in MorvelSubcmd's table is extracted. With no subcommand, or a name not in
  // that table, subcmd stays empty, and main answers that by writing the long help to standard
  // error and returning 1.
  if (const std::string* name = m.subcommand_name(); name && MorvelSubcmd::has_subcommand(*name)) {
    auto sub = MorvelSubcmd::from_matches(m);
    if (!sub) return std::unexpected(std::move(sub).error());
    out.subcmd = std::move(*sub);
  }
  return out;
}

}  // namespace

std::expected<Morvel, engine::ParseError> parse_args(const std::vector<std::string>& args,
                                                     std::optional<std::size_t> term_width) {
  // A factory rather than a built command, so that parse_record can build the root as often as it
  // needs. With term_width 100, help and errors wrap at 100 columns; with none, the width is left
  // as command() set it.
  auto make = [&] {
    Command cmd = Morvel::command();
    if (term_width) cmd = std::move(cmd).term_width(*term_width);
    return cmd;
  };
  return extract::parse_record(make, args, fill);
}

}  // namespace morvel_mode

}  // namespace morvel::cli
