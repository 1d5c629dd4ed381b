// `install` and `uninstall`, and the two records they share with
// `toolchain install` and `toolchain uninstall`: `UpdateOpts` and
// `UninstallOpts`, each with one definition and one extraction.

#include "cli/arg_defs.hpp"
#include "cli/help_styles.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::ArgAction;
using engine::Command;

// Adds the UpdateOpts arguments to cmd and groups their ids under "UpdateOpts". The ids used here,
// in the group list and in from_matches must agree, and the type each value parser stores must
// equal the type from_matches reads.
Command UpdateOpts::define_args(Command cmd) {
  cmd = defs::with_group(std::move(cmd), "UpdateOpts",
                         {"toolchain", "profile", "component", "target", "no_self_update", "no_update", "force",
                          "allow_downgrade", "force_non_host", "override", "default"});
  // The toolchain positional takes one or more values and appends across occurrences, each parsed
  // to PartialToolchainDesc. -c and -t split on commas, so "-c a,b -c d" yields {"a", "b", "d"},
  // and every flag here is read back as bool.
  return std::move(cmd)
      .arg(Arg("toolchain")
               .index(1)
               .value_name("TOOLCHAIN")
               .action(ArgAction::Append)
               .num_args(1, engine::NumArgs::UNBOUNDED)
               .value_parser(partial_toolchain_desc_parser())
               .help(std::string(defs::OFFICIAL_TOOLCHAIN_HELP)))
      .arg(Arg("profile").long_name("profile").value_name("PROFILE").value_parser(profile_value_parser()))
      .arg(Arg("component")
               .short_name('c')
               .long_name("component")
               .value_name("COMPONENT")
               .action(ArgAction::Append)
               .value_delimiter(',')
               .help("Comma-separated list of components to be added on installation"))
      .arg(Arg("target")
               .short_name('t')
               .long_name("target")
               .value_name("TARGET")
               .action(ArgAction::Append)
               .value_delimiter(',')
               .help("Comma-separated list of targets to be added on installation"))
      .arg(defs::flag("no_self_update", "no-self-update",
                      "Don't perform self update when running the `morvel toolchain install` command"))
      .arg(defs::flag("no_update", "no-update", "Don't try to update the installed toolchain"))
      .arg(defs::flag("force", "force", "Force an update, even if some components are missing"))
      .arg(defs::flag("allow_downgrade", "allow-downgrade",
                      "Allow morvel to downgrade the toolchain to satisfy your component choice"))
      .arg(defs::flag("force_non_host", "force-non-host", defs::force_non_host_help()))
      .arg(defs::flag("override", "override",
                      "Set the installed toolchain as the override for the current directory"))
      .arg(defs::flag("default", "default", "Set the installed toolchain as the default toolchain"));
}

// Fields are read in declaration order. List fields come back empty and profile comes back as
// nullopt when not given, while each flag holds false when absent.
extract::Extracted<UpdateOpts> UpdateOpts::from_matches(engine::ArgMatches& m) {
  UpdateOpts o;
  // Read as PartialToolchainDesc because partial_toolchain_desc_parser stores that type. "morvel
  // install stable nightly" gives two entries, in that order.
  o.toolchain = extract::list<toolchain::PartialToolchainDesc>(m, "toolchain");
  // profile_value_parser stores toolchain::Profile, matching this read; an unknown word is already
  // refused while parsing.
  o.profile = extract::optional<toolchain::Profile>(m, "profile");
  o.component = extract::list<std::string>(m, "component");
  o.target = extract::list<std::string>(m, "target");
  o.no_self_update = TRY_TYPED(extract::flag(m, "no_self_update"));
  o.no_update = TRY_TYPED(extract::flag(m, "no_update"));
  o.force = TRY_TYPED(extract::flag(m, "force"));
  o.allow_downgrade = TRY_TYPED(extract::flag(m, "allow_downgrade"));
  o.force_non_host = TRY_TYPED(extract::flag(m, "force_non_host"));
  o.override = TRY_TYPED(extract::flag(m, "override"));
  o.default_ = TRY_TYPED(extract::flag(m, "default"));
  return o;
}

// Here the toolchain positional is required, unlike in UpdateOpts.
// resolvable_toolchain_name_parser must store ResolvableToolchainName for the read in from_matches
// to succeed.
Command UninstallOpts::define_args(Command cmd) {
  return defs::with_group(std::move(cmd), "UninstallOpts", {"toolchain"})
      .arg(Arg("toolchain")
               .index(1)
               .value_name("TOOLCHAIN")
               .action(ArgAction::Append)
               .num_args(1, engine::NumArgs::UNBOUNDED)
               .required()
               .value_parser(resolvable_toolchain_name_parser())
               .help(std::string(defs::RESOLVABLE_TOOLCHAIN_HELP)));
}

extract::Extracted<UninstallOpts> UninstallOpts::from_matches(engine::ArgMatches& m) {
  // This is the only field; list gives every toolchain named, in command-line order.
  return UninstallOpts{extract::list<toolchain::ResolvableToolchainName>(m, "toolchain")};
}

namespace subcommands {

Command define_install(Command cmd) {
  // The "Install" group is added first and the shared UpdateOpts arguments after it, so install
  // takes exactly the UpdateOpts options.
  cmd = UpdateOpts::define_args(defs::with_group(std::move(cmd), "Install"));
  // long_about is cleared. In the after-help text, {0} and {0:#} switch HEADER_STYLE on and off
  // around "Discussion:".
  return std::move(cmd).long_about(std::nullopt).after_help(engine::format_styled(
      "{0}Discussion:{0:#}\n  The 'install' command is an alias for 'morvel toolchain install'.", {HEADER_STYLE}));
}

extract::Extracted<MorvelSubcmd> extract_install(engine::ArgMatches& m) {
  // Wraps the UpdateOpts record in the Install alternative of MorvelSubcmd.
  return MorvelSubcmd{MorvelSubcmd::Install{TRY_TYPED(UpdateOpts::from_matches(m))}};
}

Command define_uninstall(Command cmd) {
  // Same shape as install, but with no after-help; the arguments come only from UninstallOpts.
  return UninstallOpts::define_args(defs::with_group(std::move(cmd), "Uninstall")).long_about(std::nullopt);
}

extract::Extracted<MorvelSubcmd> extract_uninstall(engine::ArgMatches& m) {
  // Wraps the UninstallOpts record in the Uninstall alternative.
  return MorvelSubcmd{MorvelSubcmd::Uninstall{TRY_TYPED(UninstallOpts::from_matches(m))}};
}

}  // namespace subcommands

}  // namespace morvel::cli
