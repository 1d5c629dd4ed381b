// `toolchain` with `list`, `install`, `uninstall` and `link`, and `default`.
// (`dump-testament` has no arguments: its table row is all of it.)

#include "cli/arg_defs.hpp"
#include "cli/help_styles.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::Command;

namespace {

// {0}, {1} and {2}, each closed by its {N:#}, mark text in the styles that define_toolchain
// passes: header, placeholder and literal, in that order.
constexpr std::string_view TOOLCHAIN_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  Many `morvel` commands deal with *toolchains*, a single\n"
    "  installation of the Zarn compiler. `morvel` supports multiple\n"
    "  types of toolchains. The most basic track the official release\n"
    "  channels: 'stable', 'beta' and 'nightly'; but `morvel` can also\n"
    "  install specific toolchains from the official archives, toolchains for\n"
    "  alternate host platforms, and from local builds ('custom toolchains').\n"
    "\n"
    "  Standard release channel toolchain names have the following form:\n"
    "\n"
    "    {1}<channel>[-<date>][-<host>]{1:#}\n"
    "\n"
    "    {1}<channel>       = stable|beta|nightly|<versioned>[-<prerelease>]{1:#}\n"
    "    {1}<versioned>     = <major.minor>|<major.minor.patch>{1:#}\n"
    "    {1}<prerelease>    = beta[.<number>]{1:#}\n"
    "    {1}<date>          = YYYY-MM-DD{1:#}\n"
    "    {1}<host>          = <target-tuple>{1:#}\n"
    "\n"
    "  'channel' is a named release channel, a major and minor version\n"
    "  number such as `1.42`, or a fully specified version number, such\n"
    "  as `1.42.0`. Channel names can be optionally appended with an\n"
    "  archive date, as in `nightly-2014-12-18`, in which case the\n"
    "  toolchain is downloaded from the archive for that date.\n"
    "\n"
    "  The host may be specified as a target tuple. This is most useful\n"
    "  for installing a 32-bit compiler on a 64-bit platform, or for\n"
    "  installing the [MSVC-based toolchain] on Windows. For example:\n"
    "\n"
    "    {2}$ morvel toolchain install stable-x86_64-pc-windows-msvc{2:#}\n"
    "\n"
    "  For convenience, omitted elements of the target tuple will be\n"
    "  inferred, so the above could be written:\n"
    "\n"
    "    {2}$ morvel toolchain install stable-msvc{2:#}\n"
    "\n"
    "  The `morvel default` command may be used to both install and set\n"
    "  the desired toolchain as default in a single command:\n"
    "\n"
    "    {2}$ morvel default stable-msvc{2:#}\n"
    "\n"
    "  morvel can also manage symlinked local toolchain builds, which are\n"
    "  often used for developing Zarn itself. For more information see\n"
    "  `morvel toolchain help link`.";

// Here {1} is the literal style, matching the two-style list that define_link passes.
constexpr std::string_view LINK_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  'toolchain' is the custom name to be assigned to the new toolchain.\n"
    "  Any name is permitted as long as:\n"
    "  - it does not include '/' or '\\' except as the last character\n"
    "  - it is not equal to 'none'\n"
    "  - it does not fully match an initialsubstring of a standard release channel.\n"
    "  For example, you can use the names 'latest' or '2017-04-01' but you cannot\n"
    "  use 'stable' or 'beta-i686' or 'nightly-x86_64-unknown-linux-gnu'.\n"
    "\n"
    "  'path' specifies the directory where the binaries and libraries for\n"
    "  the custom toolchain can be found. For example, when used for\n"
    "  development of Zarn itself, toolchains can be linked directly out of\n"
    "  the build directory. After building, you can test out different\n"
    "  compiler versions as follows:\n"
    "\n"
    "    {1}$ morvel toolchain link latest-stage1 build/x86_64-unknown-linux-gnu/stage1{1:#}\n"
    "    {1}$ morvel override set latest-stage1{1:#}\n"
    "\n"
    "  If you now compile a package in the current directory, the custom\n"
    "  toolchain 'latest-stage1' will be used.";

// Only the header style is used, so define_default passes a single style.
constexpr std::string_view DEFAULT_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  Sets the default toolchain to the one specified. If the toolchain\n"
    "  is not already installed then it is installed first.";

Command define_list(Command cmd) {
  // --quiet is declared to conflict with --verbose, so the two are not meant to be accepted
  // together.
  return defs::with_group(std::move(cmd), "List", {"verbose", "quiet"})
      .arg(defs::flag("verbose", "verbose", "Enable verbose output with toolchain information", 'v'))
      .arg(defs::flag("quiet", "quiet", "Force the output to be a single column", 'q').conflicts_with("verbose"));
}

// Each flag read returns early on error; the List value carries only these two flags.
extract::Extracted<ToolchainSubcmd> extract_list(engine::ArgMatches& m) {
  ToolchainSubcmd::List l;
  l.verbose = TRY_TYPED(extract::flag(m, "verbose"));
  l.quiet = TRY_TYPED(extract::flag(m, "quiet"));
  return ToolchainSubcmd{l};
}

Command define_install(Command cmd) {
  // UpdateOpts::define_args supplies the arguments. In the after-help, {1} is filled with the
  // environment-variables note rather than a style.
  return UpdateOpts::define_args(defs::with_group(std::move(cmd), "Install"))
      .after_help(engine::format_styled("{0}Discussion:{0:#}\n{1}", {HEADER_STYLE, defs::environment_variables_note()}));
}

extract::Extracted<ToolchainSubcmd> extract_install(engine::ArgMatches& m) {
  // UpdateOpts::from_matches reads back what UpdateOpts::define_args defined in define_install.
  return ToolchainSubcmd{ToolchainSubcmd::Install{TRY_TYPED(UpdateOpts::from_matches(m))}};
}

Command define_uninstall(Command cmd) {
  // UninstallOpts both defines and reads back the arguments; this function only adds the group.
  return UninstallOpts::define_args(defs::with_group(std::move(cmd), "Uninstall"));
}

extract::Extracted<ToolchainSubcmd> extract_uninstall(engine::ArgMatches& m) {
  return ToolchainSubcmd{ToolchainSubcmd::Uninstall{TRY_TYPED(UninstallOpts::from_matches(m))}};
}

Command define_link(Command cmd) {
  // Both positionals are required, at indexes 1 and 2, so the name always comes before the path.
  // The name goes through custom_toolchain_name_parser, so the match holds a CustomToolchainName.
  // The path parser stores a std::filesystem::path, with a hint that it is a directory.
  return defs::with_group(std::move(cmd), "Link", {"toolchain", "path"})
      .arg(Arg("toolchain")
               .index(1)
               .value_name("TOOLCHAIN")
               .required()
               .value_parser(custom_toolchain_name_parser())
               .help("Custom toolchain name"))
      .arg(Arg("path")
               .index(2)
               .value_name("PATH")
               .required()
               .value_parser(engine::ValueParser::path())
               .value_hint(engine::ValueHint::DirPath)
               .help("Path to the directory"))
      .after_help(engine::format_styled(LINK_AFTER_HELP, {HEADER_STYLE, LITERAL_STYLE}));
}

extract::Extracted<ToolchainSubcmd> extract_link(engine::ArgMatches& m) {
  // extract::required is used because both arguments are required. Either failure returns early,
  // before Link is built.
  auto name = TRY_TYPED(extract::required<toolchain::CustomToolchainName>(m, "toolchain"));
  auto path = TRY_TYPED(extract::required<std::filesystem::path>(m, "path"));
  return ToolchainSubcmd{ToolchainSubcmd::Link{std::move(name), std::move(path)}};
}

// These apply only under `toolchain`. The alias `update` here is separate from the top-level
// `update` command.
constexpr std::string_view INSTALL_ALIASES[] = {"update", "up", "add"};
// The same words as the remove aliases of the target and component groups.
constexpr std::string_view UNINSTALL_ALIASES[] = {"remove", "rm", "delete", "del"};

// rows() hands this table to add_subcommands in define_toolchain and to dispatch in
// extract_toolchain.
constexpr CommandRow<ToolchainSubcmd> ROWS[] = {
    {"list", "List installed toolchains", {}, false, define_list, extract_list},
    {"install", "Install or update the given toolchains, or by default the active toolchain", INSTALL_ALIASES,
     false, define_install, extract_install},
    {"uninstall", "Uninstall the given toolchains", UNINSTALL_ALIASES, false, define_uninstall, extract_uninstall},
    {"link", "Create a custom toolchain by symlinking to a directory", {}, false, define_link, extract_link},
};

}  // namespace

CommandTable<ToolchainSubcmd> ToolchainSubcmd::rows() { return ROWS; }

namespace subcommands {

Command define_toolchain(Command cmd) {
  // The rows are attached first, then the after-help, whose three indexes take the header,
  // placeholder and literal styles.
  cmd = add_subcommands(defs::with_group(std::move(cmd), "Toolchain"), ToolchainSubcmd::rows());
  return std::move(cmd)
      .subcommand_required()
      .arg_required_else_help()
      .after_help(engine::format_styled(TOOLCHAIN_AFTER_HELP, {HEADER_STYLE, PLACEHOLDER_STYLE, LITERAL_STYLE}));
}

extract::Extracted<MorvelSubcmd> extract_toolchain(engine::ArgMatches& m) {
  return MorvelSubcmd{MorvelSubcmd::Toolchain{TRY_TYPED(dispatch(ToolchainSubcmd::rows(), m))}};
}

Command define_default(Command cmd) {
  // TOOLCHAIN is optional here, and maybe_unresolved_toolchain_name_parser also accepts the word
  // "none".
  return defs::with_group(std::move(cmd), "Default", {"toolchain", "force_non_host"})
      .arg(Arg("toolchain")
               .index(1)
               .value_name("TOOLCHAIN")
               .value_parser(maybe_unresolved_toolchain_name_parser())
               .help("'none', a toolchain name, such as 'stable', 'nightly', '1.8.0', or a custom toolchain name. "
                     "For more information see `morvel help toolchain`"))
      .arg(defs::flag("force_non_host", "force-non-host", defs::force_non_host_help()))
      .after_help(engine::format_styled(DEFAULT_AFTER_HELP, {HEADER_STYLE}));
}

extract::Extracted<MorvelSubcmd> extract_default(engine::ArgMatches& m) {
  MorvelSubcmd::Default d;
  // An absent TOOLCHAIN leaves d.toolchain empty, while `morvel default none` gives a value whose
  // is_none() is true, so the two cases stay distinct.
  d.toolchain = extract::optional<MaybeUnresolvedToolchainName>(m, "toolchain");
  // Only the flag read can fail and return early.
  d.force_non_host = TRY_TYPED(extract::flag(m, "force_non_host"));
  return MorvelSubcmd{std::move(d)};
}

}  // namespace subcommands

}  // namespace morvel::cli
