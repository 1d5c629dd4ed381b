/*
 * Builds the morvel-init command line and turns its matches into a MorvelInit record. define_args
 * adds the options and the about, version and help styling; from_matches reads each option back by
 * the same string id. setup_mode::parse_args ties the two together through extract::parse_record,
 * passing a factory that builds the command and applies an optional terminal width.
 */
#include "cli/setup_args.hpp"

#include <fmt/format.h>

#include "cli/arg_defs.hpp"
#include "cli/enum_values.hpp"
#include "cli/help_styles.hpp"
#include "cli/testament.hpp"
#include "cli/value_parsers.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::ArgAction;
using engine::Command;

Command MorvelInit::define_args(Command cmd) {
  // The group lists every id defined below; these ids, the ids in the Arg definitions and the ids
  // read in from_matches must all be the same strings.
  cmd = defs::with_group(std::move(cmd), "MorvelInit",
                         {"verbose", "quiet", "no_prompt", "default_host", "default_toolchain", "profile",
                          "component", "target", "no_update_default_toolchain", "no_modify_path", "self_replace",
                          "dump_testament"});
  // verbose and quiet each name the other in conflicts_with, so `-v -q` is rejected at parse time.
  // component and target append across repeats and split at commas, so `-c a,b -c c` gives three
  // entries. profile carries a default value, and two flags are hidden from help.
  return std::move(cmd)
      .arg(defs::flag("verbose", "verbose", "Set log level to 'DEBUG' if 'MORVEL_LOG' is unset", 'v')
               .conflicts_with("quiet"))
      .arg(defs::flag("quiet", "quiet", "Disable progress output, set log level to 'WARN' if 'MORVEL_LOG' is unset",
                      'q')
               .conflicts_with("verbose"))
      .arg(defs::flag("no_prompt", "yes", "Disable confirmation prompt", 'y'))
      .arg(Arg("default_host").long_name("default-host").value_name("DEFAULT_HOST").help("Choose a default host tuple"))
      .arg(Arg("default_toolchain")
               .long_name("default-toolchain")
               .value_name("DEFAULT_TOOLCHAIN")
               .value_parser(maybe_official_toolchain_name_parser())
               .help("Choose a default toolchain to install. Use 'none' to not install any toolchains at all"))
      .arg(Arg("profile")
               .long_name("profile")
               .value_name("PROFILE")
               .value_parser(profile_value_parser())
               .default_value(installer_profile_default()))
      .arg(Arg("component")
               .short_name('c')
               .long_name("component")
               .value_name("COMPONENT")
               .action(ArgAction::Append)
               .value_delimiter(',')
               .help("Comma-separated list of component names to also install"))
      .arg(Arg("target")
               .short_name('t')
               .long_name("target")
               .value_name("TARGET")
               .action(ArgAction::Append)
               .value_delimiter(',')
               .help("Comma-separated list of target names to also install"))
      .arg(defs::flag("no_update_default_toolchain", "no-update-default-toolchain",
                      "Don't update any existing default toolchain after install"))
      .arg(defs::flag("no_modify_path", "no-modify-path", "Don't configure the PATH environment variable"))
      .arg(defs::flag("self_replace", "self-replace", "Secret command used during self-update. Not for users").hide())
      .arg(defs::flag("dump_testament", "dump-testament", "Internal testament dump used during CI. Not for users")
               .hide())
      .about("The installer for morvel")
      .bin_name("morvel-init[EXE]")
      .version(common::version())
      .before_help(fmt::format("morvel-init {}", common::version()))
      .styles(help_styles());
}

// Flags and profile go through TRY_TYPED. default_host, default_toolchain, component and target
// are read without it, and come back as an empty optional or an empty list when not given.
extract::Extracted<MorvelInit> MorvelInit::from_matches(engine::ArgMatches& m) {
  MorvelInit o;
  o.verbose = TRY_TYPED(extract::flag(m, "verbose"));
  o.quiet = TRY_TYPED(extract::flag(m, "quiet"));
  o.no_prompt = TRY_TYPED(extract::flag(m, "no_prompt"));
  o.default_host = extract::optional<std::string>(m, "default_host");
  // A missing --default-toolchain stays nullopt, which differs from an explicit value such as
  // "none".
  o.default_toolchain = extract::optional<toolchain::MaybeOfficialToolchainName>(m, "default_toolchain");
  // --profile has a default value, so required finds a value even when the option was not typed.
  o.profile = TRY_TYPED(extract::required<toolchain::Profile>(m, "profile"));
  // Receives every comma-split piece from every `-c` occurrence, in order.
  o.component = extract::list<std::string>(m, "component");
  o.target = extract::list<std::string>(m, "target");
  o.no_update_default_toolchain = TRY_TYPED(extract::flag(m, "no_update_default_toolchain"));
  o.no_modify_path = TRY_TYPED(extract::flag(m, "no_modify_path"));
  o.self_replace = TRY_TYPED(extract::flag(m, "self_replace"));
  o.dump_testament = TRY_TYPED(extract::flag(m, "dump_testament"));
  return o;
}

namespace setup_mode {

// The whole argument list is parsed, and args[0] is taken as the program name.
std::expected<MorvelInit, engine::ParseError> parse_args(const std::vector<std::string>& args,
                                                         std::optional<std::size_t> term_width) {
  // The factory rebuilds the command from scratch each time it is called, so a width set on one
  // call does not affect another.
  auto make = [&] {
    Command cmd = MorvelInit::define_args(Command("morvel-init"));
    // A width is applied only when the caller gives one; otherwise the command keeps its own width
    // behaviour.
    if (term_width) cmd = std::move(cmd).term_width(*term_width);
    return cmd;
  };
  return extract::parse_record(make, args, MorvelInit::from_matches);
}

}  // namespace setup_mode

}  // namespace morvel::cli
