// `override` with `list`, `set` and `unset`; `run`, whose command takes the
// rest of the command line; `which`.

#include "cli/arg_defs.hpp"
#include "cli/help_styles.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::ArgAction;
using engine::Command;

namespace {

// Shown after override's argument list; define_override fills {0} with HEADER_STYLE and {1} with
// LITERAL_STYLE.
constexpr std::string_view OVERRIDE_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  Overrides configure Morvel to use a specific toolchain when\n"
    "  running in a specific directory.\n"
    "\n"
    "  Directories can be assigned their own Zarn toolchain with `morvel\n"
    "  override`. When a directory has an override then any time `zezid`\n"
    "  or `brollo` is run inside that directory, or one of its child\n"
    "  directories, the override toolchain will be invoked.\n"
    "\n"
    "  To pin to a specific nightly:\n"
    "\n"
    "    {1}$ morvel override set nightly-2014-12-18{1:#}\n"
    "\n"
    "  Or a specific stable release:\n"
    "\n"
    "    {1}$ morvel override set 1.0.0{1:#}\n"
    "\n"
    "  To see the active toolchain use `morvel show`. To remove the\n"
    "  override and use the default toolchain again, `morvel override\n"
    "  unset`.";

// Only {0} is used here, and define_unset passes only HEADER_STYLE to match.
constexpr std::string_view UNSET_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  If `--path` argument is present, removes the override toolchain\n"
    "  for the specified directory. If `--nonexistent` argument is\n"
    "  present, removes the override toolchain for all nonexistent\n"
    "  directories. Otherwise, removes the override toolchain for the\n"
    "  current directory.";

// Both styles are used here; the two example command lines take LITERAL_STYLE.
constexpr std::string_view RUN_AFTER_HELP =
    "{0}Discussion:{0:#}\n"
    "  Configures an environment to use the given toolchain and then runs\n"
    "  the specified program. The command may be any program, not just\n"
    "  zarnc or brollo. This can be used for testing arbitrary toolchains\n"
    "  without setting an override.\n"
    "\n"
    "  Commands explicitly proxied by `morvel` (such as `zezid` and\n"
    "  `brollo`) also have a shorthand for this available. The toolchain\n"
    "  can be set by using `+toolchain` as the first argument. These are\n"
    "  equivalent:\n"
    "\n"
    "    {1}$ brollo +nightly build{1:#}\n"
    "\n"
    "    {1}$ morvel run --install nightly brollo build{1:#}";

// Shared by set and unset, so both spell the option --path alike. Its value is parsed as a path,
// and extract_set and extract_unset read it as an optional path that stays empty when the option
// is absent.
Arg path_option() {
  return Arg("path")
      .long_name("path")
      .value_name("PATH")
      .value_parser(engine::ValueParser::path())
      .value_hint(engine::ValueHint::DirPath)
      .help("Path to the directory");
}

// list takes no arguments: its row has nullptr for the definition, and the extraction ignores the
// matches and cannot fail.
extract::Extracted<OverrideSubcmd> extract_list(engine::ArgMatches&) { return OverrideSubcmd{OverrideSubcmd::List{}}; }

Command define_set(Command cmd) {
  // toolchain is the required first positional, so `override set` with no name is rejected by the
  // parse before extraction runs; --path may be left out.
  return defs::with_group(std::move(cmd), "Set", {"toolchain", "path"})
      .arg(Arg("toolchain")
               .index(1)
               .value_name("TOOLCHAIN")
               .required()
               .value_parser(resolvable_toolchain_name_parser())
               .help(std::string(defs::RESOLVABLE_TOOLCHAIN_HELP)))
      .arg(path_option());
}

// A failed toolchain extraction returns from here through TRY_TYPED; path has no error path and is
// simply absent when not given.
extract::Extracted<OverrideSubcmd> extract_set(engine::ArgMatches& m) {
  auto name = TRY_TYPED(extract::required<toolchain::ResolvableToolchainName>(m, "toolchain"));
  auto path = extract::optional<std::filesystem::path>(m, "path");
  return OverrideSubcmd{OverrideSubcmd::Set{std::move(name), std::move(path)}};
}

// Both options are optional. With neither, the record has no path and nonexistent false, the case
// the help text calls the current directory.
Command define_unset(Command cmd) {
  return defs::with_group(std::move(cmd), "Unset", {"path", "nonexistent"})
      .arg(path_option())
      .arg(defs::flag("nonexistent", "nonexistent", "Remove override toolchain for all nonexistent directories"))
      .after_help(engine::format_styled(UNSET_AFTER_HELP, {HEADER_STYLE}));
}

extract::Extracted<OverrideSubcmd> extract_unset(engine::ArgMatches& m) {
  OverrideSubcmd::Unset u;
  u.path = extract::optional<std::filesystem::path>(m, "path");
  // Flag extraction can fail, and TRY_TYPED returns that error before the record is built.
  u.nonexistent = TRY_TYPED(extract::flag(m, "nonexistent"));
  return OverrideSubcmd{std::move(u)};
}

// The same spellings as the top-level INSTALL_ALIASES and UNINSTALL_ALIASES.
constexpr std::string_view SET_ALIASES[] = {"add"};
constexpr std::string_view UNSET_ALIASES[] = {"remove", "rm", "delete", "del"};

// The order must stay List, Set, Unset, as in OverrideSubcmd's variant: the row index is the
// variant index that command_path and the row names rely on.
constexpr CommandRow<OverrideSubcmd> ROWS[] = {
    {"list", "List directory toolchain overrides", {}, false, nullptr, extract_list},
    {"set", "Set the override toolchain for a directory", SET_ALIASES, false, define_set, extract_set},
    {"unset", "Remove the override toolchain for a directory", UNSET_ALIASES, false, define_unset, extract_unset},
};

}  // namespace

// ROWS has static storage duration, so the returned table stays valid after the call.
CommandTable<OverrideSubcmd> OverrideSubcmd::rows() { return ROWS; }

namespace subcommands {

Command define_override(Command cmd) {
  // The override group gets the three rows and its discussion text. subcommand_required and
  // arg_required_else_help mean bare `morvel override` runs nothing; with no words after it, the
  // engine is asked for help instead.
  return add_subcommands(defs::with_group(std::move(cmd), "Override"), OverrideSubcmd::rows())
      .after_help(engine::format_styled(OVERRIDE_AFTER_HELP, {HEADER_STYLE, LITERAL_STYLE}))
      .subcommand_required()
      .arg_required_else_help();
}

extract::Extracted<MorvelSubcmd> extract_override(engine::ArgMatches& m) {
  // Wraps the nested record in MorvelSubcmd::Override; an error from the extraction of set or
  // unset passes through TRY_TYPED unchanged.
  return MorvelSubcmd{MorvelSubcmd::Override{TRY_TYPED(dispatch(OverrideSubcmd::rows(), m))}};
}

// Before the command's first word, options of `run` are read as usual (so
// `--install` and `--help` work there); from the first word on, every word
// is the command's, whatever it looks like.
Command define_run(Command cmd) {
  // toolchain takes index 1 and command takes index 2 onward, with at least one value. So `morvel
  // run nightly brollo build --release` gives toolchain nightly and command [brollo, build,
  // --release], the last word kept for the command.
  return defs::with_group(std::move(cmd), "Run", {"toolchain", "command", "install"})
      .arg(Arg("toolchain")
               .index(1)
               .value_name("TOOLCHAIN")
               .required()
               .value_parser(resolvable_local_toolchain_name_parser())
               .help("Toolchain name, such as 'stable', 'nightly', '1.8.0', or a custom toolchain name, or an "
                     "absolute path. For more information see `morvel help toolchain`"))
      .arg(Arg("command")
               .index(2)
               .value_name("COMMAND")
               .action(ArgAction::Append)
               .num_args(1, engine::NumArgs::UNBOUNDED)
               .required()
               .trailing_var_arg()
               .value_hint(engine::ValueHint::CommandWithArguments))
      .arg(defs::flag("install", "install", "Install the requested toolchain if needed"))
      .after_help(engine::format_styled(RUN_AFTER_HELP, {HEADER_STYLE, LITERAL_STYLE}));
}

// The toolchain is required, so its failure returns through TRY_TYPED. The command list is taken
// as extracted, with the parse having already required at least one word; the install flag can
// fail like any flag.
extract::Extracted<MorvelSubcmd> extract_run(engine::ArgMatches& m) {
  auto name = TRY_TYPED(extract::required<toolchain::ResolvableLocalToolchainName>(m, "toolchain"));
  auto command = extract::list<std::string>(m, "command");
  bool install = TRY_TYPED(extract::flag(m, "install"));
  return MorvelSubcmd{MorvelSubcmd::Run{std::move(name), std::move(command), install}};
}

Command define_which(Command cmd) {
  // command is the one positional; --toolchain is optional and leaves the record's toolchain empty
  // when absent.
  return defs::with_group(std::move(cmd), "Which", {"command", "toolchain"})
      .arg(Arg("command").index(1).value_name("COMMAND").required().value_hint(engine::ValueHint::CommandName))
      .arg(Arg("toolchain")
               .long_name("toolchain")
               .value_name("TOOLCHAIN")
               .value_parser(resolvable_toolchain_name_parser())
               .help(std::string(defs::RESOLVABLE_TOOLCHAIN_HELP)));
}

extract::Extracted<MorvelSubcmd> extract_which(engine::ArgMatches& m) {
  // Only the command and its TRY_TYPED can fail here, and its error returns before the toolchain
  // is read.
  auto command = TRY_TYPED(extract::required<std::string>(m, "command"));
  auto name = extract::optional<toolchain::ResolvableToolchainName>(m, "toolchain");
  return MorvelSubcmd{MorvelSubcmd::Which{std::move(command), std::move(name)}};
}

}  // namespace subcommands

}  // namespace morvel::cli
