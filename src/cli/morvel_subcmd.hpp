#pragma once
// The manager's subcommands: one record per subcommand, in the order help
// lists them, and the definitions and extraction that connect them to the
// command line.
//
// Subcommands whose arguments come with their handlers are defined by name,
// texts, aliases and nesting only, and accept any words after their name;
// their records note which command line was chosen, so the dispatcher can
// name it. Each gets its own record as its handler is built.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/engine/command.hpp"
#include "cli/engine/matches.hpp"
#include "cli/engine/shell.hpp"
#include "cli/enum_values.hpp"
#include "cli/extract.hpp"
#include "cli/toolchain_names.hpp"

namespace morvel::cli {

// A subcommand not defined in full yet: the names of the nested subcommands
// chosen below it, outermost first (empty when it has none).
struct PendingSubcmd {
  std::vector<std::string> nested;
  bool operator==(const PendingSubcmd&) const = default;
};

struct SelfSubcmd {
  struct Update {
    bool operator==(const Update&) const = default;
  };
  struct Uninstall {
    bool no_prompt = false;
    bool no_modify_path = false;
    bool operator==(const Uninstall&) const = default;
  };
  struct UpgradeData {
    bool operator==(const UpgradeData&) const = default;
  };
  std::variant<Update, Uninstall, UpgradeData> value;

  static extract::Extracted<SelfSubcmd> from_matches(engine::ArgMatches& m);
  bool operator==(const SelfSubcmd&) const = default;
};

struct SetSubcmd {
  struct DefaultHost {
    std::string host_tuple;
    bool operator==(const DefaultHost&) const = default;
  };
  struct Profile {
    toolchain::Profile profile_name;
    bool operator==(const Profile&) const = default;
  };
  struct AutoSelfUpdate {
    settings::SelfUpdateMode auto_self_update_mode;
    bool operator==(const AutoSelfUpdate&) const = default;
  };
  struct AutoInstall {
    settings::AutoInstallMode auto_install_mode;
    bool operator==(const AutoInstall&) const = default;
  };
  std::variant<DefaultHost, Profile, AutoSelfUpdate, AutoInstall> value;

  static extract::Extracted<SetSubcmd> from_matches(engine::ArgMatches& m);
  bool operator==(const SetSubcmd&) const = default;
};

struct MorvelSubcmd {
  struct Install : PendingSubcmd {};
  struct Uninstall : PendingSubcmd {};
  struct DumpTestament {
    bool operator==(const DumpTestament&) const = default;
  };
  struct Toolchain : PendingSubcmd {};
  struct Default : PendingSubcmd {};
  struct Show : PendingSubcmd {};
  struct Update : PendingSubcmd {};
  struct Check : PendingSubcmd {};
  struct Target : PendingSubcmd {};
  struct Component : PendingSubcmd {};
  struct Override : PendingSubcmd {};
  struct Run : PendingSubcmd {};
  struct Which : PendingSubcmd {};
  struct Doc : PendingSubcmd {};
  struct Self_ {
    SelfSubcmd subcmd;
    bool operator==(const Self_&) const = default;
  };
  struct Set {
    SetSubcmd subcmd;
    bool operator==(const Set&) const = default;
  };
  struct Completions {
    engine::Shell shell;
    CompletionCommand command;
    bool operator==(const Completions&) const = default;
  };

  using Value = std::variant<Install, Uninstall, DumpTestament, Toolchain, Default, Show, Update, Check,
                             Target, Component, Override, Run, Which, Doc, Self_, Set, Completions>;
  Value value;

  // The seventeen names, in variant order.
  static const std::vector<std::string>& names();
  static bool has_subcommand(std::string_view name);

  // Adds the seventeen subcommands to `cmd`, then sets its bin name "morvel[EXE]".
  static engine::Command define_subcommands(engine::Command cmd);
  // Takes the subcommand out of `m` and fills its variant.
  static extract::Extracted<MorvelSubcmd> from_matches(engine::ArgMatches& m);
};

// The definitions of the fully defined subcommands, one per file.
engine::Command define_self_command();
engine::Command define_set_command();
engine::Command define_completions_command();
extract::Extracted<MorvelSubcmd::Completions> completions_from_matches(engine::ArgMatches& m);

// The skeleton of a pending subcommand, by its name under the root.
engine::Command define_pending_command(std::string_view name);
// The nested subcommand names chosen in `m`, outermost first; `m` is emptied.
PendingSubcmd pending_from_matches(engine::ArgMatches& m);

}  // namespace morvel::cli
