// Skeletons of the manager subcommands whose arguments come with their
// handlers: name, about text, hidden aliases and nested subcommands, so help
// lists them and a command line reaches the dispatcher. A leaf takes any
// words after its name (hidden), so the dispatcher can say it is not built.

#include <cstdlib>

#include "cli/engine/internal_error.hpp"
#include "cli/morvel_subcmd.hpp"

namespace morvel::cli {

using engine::Arg;
using engine::ArgAction;
using engine::Command;

namespace {

// Starts every skeleton: each alias is added in turn, and since each builder call takes the
// command by value and returns it, `c` is reassigned at every step.
Command head(std::string name, std::string about, const std::vector<std::string>& aliases) {
  Command c = Command(std::move(name)).about(std::move(about));
  for (const auto& a : aliases) c = std::move(c).alias(a);
  return c;
}

// The one hidden argument, "words", collects everything after the leaf's name, one word or more
// with no upper limit. Hyphenated words are kept, so something like "morvel install -x stable"
// still parses and reaches the dispatcher.
Command leaf(std::string name, std::string about, const std::vector<std::string>& aliases = {}) {
  return head(std::move(name), std::move(about), aliases).define([](Command c) {
    return std::move(c).arg(Arg("words")
                                .value_name("ARGS")
                                .action(ArgAction::Append)
                                .num_args(1, engine::NumArgs::UNBOUNDED)
                                .trailing_var_arg()
                                .allow_hyphen_values()
                                .hide());
  });
}

// The nested subcommands are made only when the group is used.
Command group(std::string name, std::string about, std::vector<Command> (*subs)(), bool required = true) {
  // Both `subs` (a plain function pointer) and `required` are captured by value, so the deferred
  // definition keeps no reference to this call. With `required` the group must be given a
  // subcommand, and with no arguments at all it asks for help. "show" passes false, so plain
  // "morvel show" is accepted.
  return head(std::move(name), std::move(about), {}).define([subs, required](Command c) {
    if (required) c = std::move(c).subcommand_required().arg_required_else_help();
    // `subs()` builds a new vector on each call, so its commands can be moved out.
    for (auto& s : subs()) c = std::move(c).subcommand(std::move(s));
    return c;
  });
}

// "uninstall" and "unset" both take REMOVE_ALIASES, so each is also reachable as "remove". The
// "remove" of targets and components takes UNINSTALL_ALIASES and answers to "uninstall". "rm",
// "delete" and "del" are in both lists.
const std::vector<std::string> REMOVE_ALIASES = {"remove", "rm", "delete", "del"};
const std::vector<std::string> UNINSTALL_ALIASES = {"uninstall", "rm", "delete", "del"};

}  // namespace

// Matches by exact name. Any name without a branch here goes to engine::internal_error. "install"
// and "uninstall" exist both here and under "toolchain" with different aliases: the top-level
// install takes only "add", while the nested one also takes "update" and "up".
Command define_pending_command(std::string_view name) {
  if (name == "install")
    return leaf("install", "Install or update the given toolchains, or by default the active toolchain", {"add"});
  if (name == "uninstall") return leaf("uninstall", "Uninstall the given toolchains", REMOVE_ALIASES);
  if (name == "toolchain")
    return group("toolchain", "Install, uninstall, or list toolchains", [] {
      return std::vector<Command>{leaf("list", "List installed toolchains"),
                  leaf("install", "Install or update the given toolchains, or by default the active toolchain",
                       {"update", "up", "add"}),
                  leaf("uninstall", "Uninstall the given toolchains", REMOVE_ALIASES),
                  leaf("link", "Create a custom toolchain by symlinking to a directory")};
    });
  if (name == "default") return leaf("default", "Set the default toolchain");
  if (name == "show")
    return group("show", "Show the active and installed toolchains or profiles", [] {
      return std::vector<Command>{leaf("active-toolchain", "Show the active toolchain"),
                  leaf("home", "Display the computed value of MORVEL_HOME"),
                  leaf("profile", "Show the default profile used for the `morvel install` command")};
    }, false);
  if (name == "update") return leaf("update", "Update Zarn toolchains and morvel", {"upgrade", "up"});
  if (name == "check") return leaf("check", "Check for updates to Zarn toolchains and morvel");
  if (name == "target")
    return group("target", "Modify a toolchain's supported targets", [] {
      return std::vector<Command>{leaf("list", "List installed and available targets"),
                  leaf("add", "Add a target to a Zarn toolchain", {"install"}),
                  leaf("remove", "Remove a target from a Zarn toolchain", UNINSTALL_ALIASES)};
    });
  if (name == "component")
    return group("component", "Modify a toolchain's installed components", [] {
      return std::vector<Command>{leaf("list", "List installed and available components"),
                  leaf("add", "Add a component to a Zarn toolchain"),
                  leaf("remove", "Remove a component from a Zarn toolchain", UNINSTALL_ALIASES)};
    });
  if (name == "override")
    return group("override", "Modify toolchain overrides for directories", [] {
      return std::vector<Command>{leaf("list", "List directory toolchain overrides"),
                  leaf("set", "Set the override toolchain for a directory", {"add"}),
                  leaf("unset", "Remove the override toolchain for a directory", REMOVE_ALIASES)};
    });
  if (name == "run") return leaf("run", "Run a command with an environment configured for a given toolchain");
  if (name == "which") return leaf("which", "Display which binary will be run for a given command");
  if (name == "doc") return leaf("doc", "Open the documentation for the current toolchain", {"docs"});
  engine::internal_error("no skeleton for the subcommand '" + std::string(name) + "'");
}

// Descends the chain of matched subcommands, taking each out of its parent. Matches for a → b → c
// push "a", "b", "c" in that order. The leaf's words stay in the last matches and are not copied
// into `out`.
PendingSubcmd pending_from_matches(engine::ArgMatches& m) {
  PendingSubcmd out;
  engine::ArgMatches current = std::move(m);
  while (auto sub = current.remove_subcommand()) {
    out.nested.push_back(std::move(sub->first));
    current = std::move(sub->second);
  }
  return out;
}

}  // namespace morvel::cli
