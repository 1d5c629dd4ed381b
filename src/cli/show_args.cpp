// `show` with `active-toolchain`, `home` and `profile`. Unlike the other
// command groups, `show` runs by itself: its subcommand is optional.

#include "cli/arg_defs.hpp"
#include "cli/help_styles.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Command;

namespace {

// Uses only placeholder 0, which define_show fills with HEADER_STYLE.
constexpr std::string_view SHOW_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  Shows the name of the active toolchain and the version of `zezid`.\n"
    "\n"
    "  If the active toolchain has installed support for additional\n"
    "  compilation targets, then they are listed as well.\n"
    "\n"
    "  If there are multiple toolchains installed then all installed\n"
    "  toolchains are listed as well.";

constexpr std::string_view ACTIVE_TOOLCHAIN_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  Shows the name of the active toolchain.\n"
    "\n"
    "  This is useful for figuring out the active tool chain from\n"
    "  scripts.\n"
    "\n"
    "  You should use `zezid --print sysroot` to get the sysroot, or\n"
    "  `zezid --version` to get the toolchain version.";

// This subcommand defines its own `-v`, separate from the `-v` on show itself.
Command define_active_toolchain(Command cmd) {
  return defs::with_group(std::move(cmd), "ActiveToolchain", {"verbose"})
      .arg(defs::flag("verbose", "verbose", "Enable verbose output with zarnc information", 'v'))
      .after_help(engine::format_styled(ACTIVE_TOOLCHAIN_AFTER_HELP, {HEADER_STYLE}));
}

extract::Extracted<ShowSubcmd> extract_active_toolchain(engine::ArgMatches& m) {
  return ShowSubcmd{ShowSubcmd::ActiveToolchain{TRY_TYPED(extract::flag(m, "verbose"))}};
}

extract::Extracted<ShowSubcmd> extract_home(engine::ArgMatches&) { return ShowSubcmd{ShowSubcmd::Home{}}; }
extract::Extracted<ShowSubcmd> extract_profile(engine::ArgMatches&) { return ShowSubcmd{ShowSubcmd::Profile{}}; }

// The rows for home and profile have no define hook, since those subcommands take no arguments.
constexpr CommandRow<ShowSubcmd> ROWS[] = {
    {"active-toolchain", "Show the active toolchain", {}, false, define_active_toolchain, extract_active_toolchain},
    {"home", "Display the computed value of MORVEL_HOME", {}, false, nullptr, extract_home},
    {"profile", "Show the default profile used for the `morvel install` command", {}, false, nullptr,
     extract_profile},
};

}  // namespace

CommandTable<ShowSubcmd> ShowSubcmd::rows() { return ROWS; }

// Returns true only when find_row locates a row for the name in ROWS.
bool ShowSubcmd::has_subcommand(std::string_view name) { return find_row(rows(), name) != nullptr; }

namespace subcommands {

Command define_show(Command cmd) {
  // show gets its own verbose flag, and unlike self and set it does not make a subcommand
  // mandatory, so a bare `morvel show` parses.
  cmd = defs::with_group(std::move(cmd), "Show", {"verbose"})
            .arg(defs::flag("verbose", "verbose",
                            "Enable verbose output with zarnc information for all installed toolchains", 'v'));
  return add_subcommands(std::move(cmd), ShowSubcmd::rows())
      .after_help(engine::format_styled(SHOW_AFTER_HELP, {HEADER_STYLE}));
}

extract::Extracted<MorvelSubcmd> extract_show(engine::ArgMatches& m) {
  MorvelSubcmd::Show s;
  s.verbose = TRY_TYPED(extract::flag(m, "verbose"));
  // Dispatch happens only when a subcommand was matched and ROWS knows it. Otherwise subcmd keeps
  // its default, so `morvel show -v` yields verbose true and no subcommand.
  if (const std::string* name = m.subcommand_name(); name && ShowSubcmd::has_subcommand(*name))
    s.subcmd = TRY_TYPED(dispatch(ShowSubcmd::rows(), m));
  return MorvelSubcmd{std::move(s)};
}

}  // namespace subcommands

}  // namespace morvel::cli
