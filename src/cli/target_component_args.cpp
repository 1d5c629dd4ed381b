// `target` and `component`, each with `list`, `add` and `remove`. The two
// groups differ in four points: `target add` has the alias "install",
// `component add` and `remove` take `--target`, only TARGET has a help text,
// and the texts name targets or components.

#include "cli/arg_defs.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::ArgAction;
using engine::Command;

namespace {

// The optional --toolchain shared by every target and component subcommand. Because of the value
// parser, the match holds a PartialToolchainDesc, and the extractors read it back as that type.
Arg toolchain_option() {
  return Arg("toolchain")
      .long_name("toolchain")
      .value_name("TOOLCHAIN")
      .value_parser(partial_toolchain_desc_parser())
      .help(std::string(defs::OFFICIAL_TOOLCHAIN_HELP));
}

// The positional list of names: TARGET or COMPONENT.
Arg names(std::string_view id, std::string_view value_name, std::string_view help) {
  // One or more required positional values at index 1, appended into a single list under id. The
  // extractors read them back with extract::list<std::string>.
  return Arg(std::string(id))
      .index(1)
      .value_name(std::string(value_name))
      .action(ArgAction::Append)
      .num_args(1, engine::NumArgs::UNBOUNDED)
      .required()
      .help(std::string(help));
}

// Shared by both `list` commands; they differ only in the --installed help text passed in.
Command list_of(Command cmd, std::string_view installed_help) {
  return defs::with_group(std::move(cmd), "List", {"toolchain", "installed", "quiet"})
      .arg(toolchain_option())
      .arg(defs::flag("installed", "installed", installed_help))
      .arg(defs::flag("quiet", "quiet", "Force the output to be a single column", 'q'));
}

// The fields shared by TargetSubcmd::List and ComponentSubcmd::List, so one extractor serves both.
struct Listed {
  std::optional<toolchain::PartialToolchainDesc> toolchain;
  bool installed;
  bool quiet;
};

extract::Extracted<Listed> listed(engine::ArgMatches& m) {
  // The two flags start false and are overwritten below. Reading the toolchain has no error path,
  // while each flag read returns early on failure.
  Listed l{extract::optional<toolchain::PartialToolchainDesc>(m, "toolchain"), false, false};
  l.installed = TRY_TYPED(extract::flag(m, "installed"));
  l.quiet = TRY_TYPED(extract::flag(m, "quiet"));
  return l;
}

// target

Command define_target_list(Command cmd) { return list_of(std::move(cmd), "List only installed targets"); }

extract::Extracted<TargetSubcmd> extract_target_list(engine::ArgMatches& m) {
  Listed l = TRY_TYPED(listed(m));
  // Copies the shared fields, in order, into the List alternative.
  return TargetSubcmd{TargetSubcmd::List{std::move(l.toolchain), l.installed, l.quiet}};
}

// `add` and `remove` differ only in group name and help text; both take TARGET and --toolchain.
Command define_target_add(Command cmd) {
  return defs::with_group(std::move(cmd), "Add", {"target", "toolchain"})
      .arg(names("target", "TARGET", "List of targets to install; \"all\" installs all available targets"))
      .arg(toolchain_option());
}

Command define_target_remove(Command cmd) {
  return defs::with_group(std::move(cmd), "Remove", {"target", "toolchain"})
      .arg(names("target", "TARGET", "List of targets to uninstall"))
      .arg(toolchain_option());
}

// V is TargetSubcmd::Add or TargetSubcmd::Remove, and each needs the fields target and toolchain.
// This function has no early error return.
template <class V>
extract::Extracted<TargetSubcmd> extract_target_change(engine::ArgMatches& m) {
  V v;
  v.target = extract::list<std::string>(m, "target");
  v.toolchain = extract::optional<toolchain::PartialToolchainDesc>(m, "toolchain");
  return TargetSubcmd{std::move(v)};
}

// Only `target add` has an alias; `component add` passes {}.
constexpr std::string_view TARGET_ADD_ALIASES[] = {"install"};
// Shared by the `remove` rows of both the target and component tables.
constexpr std::string_view REMOVE_ALIASES[] = {"uninstall", "rm", "delete", "del"};

// Each row pairs a subcommand name, its about text and its aliases with the function that defines
// its arguments and the one that extracts its variant. rows() returns this array.
constexpr CommandRow<TargetSubcmd> TARGET_ROWS[] = {
    {"list", "List installed and available targets", {}, false, define_target_list, extract_target_list},
    {"add", "Add a target to a Zarn toolchain", TARGET_ADD_ALIASES, false, define_target_add,
     extract_target_change<TargetSubcmd::Add>},
    {"remove", "Remove a target from a Zarn toolchain", REMOVE_ALIASES, false, define_target_remove,
     extract_target_change<TargetSubcmd::Remove>},
};

// component

Command define_component_list(Command cmd) { return list_of(std::move(cmd), "List only installed components"); }

extract::Extracted<ComponentSubcmd> extract_component_list(engine::ArgMatches& m) {
  Listed l = TRY_TYPED(listed(m));
  return ComponentSubcmd{ComponentSubcmd::List{std::move(l.toolchain), l.installed, l.quiet}};
}

// Group is the group's name. It must be a named array such as ADD, because a string literal cannot
// be a template argument.
template <const char* Group>
Command define_component_change(Command cmd) {
  // Unlike the target commands, these also accept --target, a plain string with no value parser,
  // which is read back as an optional.
  return defs::with_group(std::move(cmd), Group, {"component", "toolchain", "target"})
      .arg(names("component", "COMPONENT", ""))
      .arg(toolchain_option())
      .arg(Arg("target").long_name("target").value_name("TARGET"));
}

template <class V>
extract::Extracted<ComponentSubcmd> extract_component_change(engine::ArgMatches& m) {
  V v;
  v.component = extract::list<std::string>(m, "component");
  v.toolchain = extract::optional<toolchain::PartialToolchainDesc>(m, "toolchain");
  v.target = extract::optional<std::string>(m, "target");
  return ComponentSubcmd{std::move(v)};
}

// Static arrays that give define_component_change its two group names.
constexpr char ADD[] = "Add";
constexpr char REMOVE[] = "Remove";

constexpr CommandRow<ComponentSubcmd> COMPONENT_ROWS[] = {
    {"list", "List installed and available components", {}, false, define_component_list, extract_component_list},
    {"add", "Add a component to a Zarn toolchain", {}, false, define_component_change<ADD>,
     extract_component_change<ComponentSubcmd::Add>},
    {"remove", "Remove a component from a Zarn toolchain", REMOVE_ALIASES, false, define_component_change<REMOVE>,
     extract_component_change<ComponentSubcmd::Remove>},
};

}  // namespace

// Both return the static row arrays, so definition and extraction work from the same table.
CommandTable<TargetSubcmd> TargetSubcmd::rows() { return TARGET_ROWS; }
CommandTable<ComponentSubcmd> ComponentSubcmd::rows() { return COMPONENT_ROWS; }

namespace subcommands {

Command define_target(Command cmd) {
  // Attaches the rows' subcommands under the group. One subcommand must be given, and a bare
  // `target` shows help instead.
  return add_subcommands(defs::with_group(std::move(cmd), "Target"), TargetSubcmd::rows())
      .subcommand_required()
      .arg_required_else_help();
}

extract::Extracted<MorvelSubcmd> extract_target(engine::ArgMatches& m) {
  // dispatch runs on the same rows the definition used. Its error returns early through TRY_TYPED,
  // and its value is wrapped as MorvelSubcmd::Target.
  return MorvelSubcmd{MorvelSubcmd::Target{TRY_TYPED(dispatch(TargetSubcmd::rows(), m))}};
}

Command define_component(Command cmd) {
  return add_subcommands(defs::with_group(std::move(cmd), "Component"), ComponentSubcmd::rows())
      .subcommand_required()
      .arg_required_else_help();
}

// The same as extract_target, but the result is wrapped as MorvelSubcmd::Component.
extract::Extracted<MorvelSubcmd> extract_component(engine::ArgMatches& m) {
  return MorvelSubcmd{MorvelSubcmd::Component{TRY_TYPED(dispatch(ComponentSubcmd::rows(), m))}};
}

}  // namespace subcommands

}  // namespace morvel::cli
