// `update` and `check`, with their discussion and exit-status texts.

#include "cli/arg_defs.hpp"
#include "cli/help_styles.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::ArgAction;
using engine::Command;

namespace {

// Ends in {1}, which define_update fills with the environment-variables note, not a style.
constexpr std::string_view UPDATE_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  With no toolchain specified, the `update` command updates each of\n"
    "  the installed toolchains from the official release channels, then\n"
    "  updates morvel itself.\n"
    "\n"
    "  If given a toolchain argument then `update` updates that\n"
    "  toolchain, the same as `morvel toolchain install`.\n"
    "\n"
    "{1}";

// Here {1} is the literal style, applied to each exit code.
constexpr std::string_view CHECK_AFTER_HELP =
    "{0}Exit status:{0:#}\n"
    "  {1}0{1:#}   Everything is up to date.\n"
    "  {1}100{1:#} At least one update is available.\n"
    "  {1}1{1:#}   An error occurred.";

}  // namespace

// Shared with `check`, whose extractor reads back this no_self_update flag. define_check wraps it
// in its own Check group first.
Command CheckOpts::define_args(Command cmd) {
  return defs::with_group(std::move(cmd), "CheckOpts", {"no_self_update"})
      .arg(defs::flag("no_self_update", "no-self-update",
                      "Don't check for self update when running the `morvel check` command"));
}

namespace subcommands {

Command define_update(Command cmd) {
  // TOOLCHAIN is not required, and its absence is the no-toolchain case the discussion describes.
  // When given, it takes one or more values, each parsed by update_toolchain_value_parser.
  // `update` defines its own no_self_update with its own help text instead of using CheckOpts.
  return defs::with_group(std::move(cmd), "Update", {"toolchain", "no_self_update", "force", "force_non_host"})
      .arg(Arg("toolchain")
               .index(1)
               .value_name("TOOLCHAIN")
               .action(ArgAction::Append)
               .num_args(1, engine::NumArgs::UNBOUNDED)
               .value_parser(update_toolchain_value_parser())
               .help(std::string(defs::OFFICIAL_TOOLCHAIN_HELP)))
      .arg(defs::flag("no_self_update", "no-self-update",
                      "Don't perform self update when running the `morvel update` command"))
      .arg(defs::flag("force", "force", "Force an update, even if some components are missing"))
      .arg(defs::flag("force_non_host", "force-non-host", defs::force_non_host_help()))
      .after_help(engine::format_styled(UPDATE_AFTER_HELP, {HEADER_STYLE, defs::environment_variables_note()}));
}

extract::Extracted<MorvelSubcmd> extract_update(engine::ArgMatches& m) {
  MorvelSubcmd::Update u;
  // Read back as PartialToolchainDesc, the type update_toolchain_value_parser stores.
  u.toolchain = extract::list<toolchain::PartialToolchainDesc>(m, "toolchain");
  u.no_self_update = TRY_TYPED(extract::flag(m, "no_self_update"));
  u.force = TRY_TYPED(extract::flag(m, "force"));
  u.force_non_host = TRY_TYPED(extract::flag(m, "force_non_host"));
  return MorvelSubcmd{std::move(u)};
}

Command define_check(Command cmd) {
  return CheckOpts::define_args(defs::with_group(std::move(cmd), "Check"))
      .after_help(engine::format_styled(CHECK_AFTER_HELP, {HEADER_STYLE, LITERAL_STYLE}));
}

extract::Extracted<MorvelSubcmd> extract_check(engine::ArgMatches& m) {
  // Builds CheckOpts directly from its single flag; a failed read returns early.
  return MorvelSubcmd{MorvelSubcmd::Check{CheckOpts{TRY_TYPED(extract::flag(m, "no_self_update"))}}};
}

}  // namespace subcommands

}  // namespace morvel::cli
