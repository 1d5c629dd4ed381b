#pragma once
// The manager's subcommands and what a parse of each yields: one record per
// subcommand, in the order help lists them, with the nested records of the
// command groups. Every field bears the id of the argument that fills it
// (`default_` stands for the id "default", a C++ keyword). The records own
// their values; the handlers receive them through `MorvelSubcmd`.
//
// Each command group's subcommands come from one table (command_table.hpp)
// that drives the tree, the extraction and the names of the records.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_table.hpp"
#include "cli/engine/command.hpp"
#include "cli/engine/matches.hpp"
#include "cli/engine/shell.hpp"
#include "cli/enum_values.hpp"
#include "cli/extract.hpp"
#include "cli/toolchain_names.hpp"
#include "cli/value_parsers.hpp"

namespace morvel::cli {

// The options of `install` and `toolchain install`.
struct UpdateOpts {
  std::vector<toolchain::PartialToolchainDesc> toolchain;  // empty: the active toolchain
  std::optional<toolchain::Profile> profile;
  std::vector<std::string> component;  // split at commas
  std::vector<std::string> target;     // split at commas
  bool no_self_update = false;
  bool no_update = false;
  bool force = false;
  bool allow_downgrade = false;
  bool force_non_host = false;
  bool override = false;
  bool default_ = false;

  static engine::Command define_args(engine::Command cmd);
  static extract::Extracted<UpdateOpts> from_matches(engine::ArgMatches& m);
  bool operator==(const UpdateOpts&) const = default;
};

// The options of `uninstall` and `toolchain uninstall`.
struct UninstallOpts {
  std::vector<toolchain::ResolvableToolchainName> toolchain;  // at least one after a parse

  static engine::Command define_args(engine::Command cmd);
  static extract::Extracted<UninstallOpts> from_matches(engine::ArgMatches& m);
  bool operator==(const UninstallOpts&) const = default;
};

// The options of `check`.
struct CheckOpts {
  bool no_self_update = false;

  static engine::Command define_args(engine::Command cmd);
  bool operator==(const CheckOpts&) const = default;
};

struct ToolchainSubcmd {
  struct List {
    bool verbose = false;
    bool quiet = false;
    bool operator==(const List&) const = default;
  };
  struct Install {
    UpdateOpts opts;
    bool operator==(const Install&) const = default;
  };
  struct Uninstall {
    UninstallOpts opts;
    bool operator==(const Uninstall&) const = default;
  };
  struct Link {
    toolchain::CustomToolchainName toolchain;
    std::filesystem::path path;  // as typed
    bool operator==(const Link&) const = default;
  };
  std::variant<List, Install, Uninstall, Link> value;

  static CommandTable<ToolchainSubcmd> rows();
  bool operator==(const ToolchainSubcmd&) const = default;
};

struct ShowSubcmd {
  struct ActiveToolchain {
    bool verbose = false;
    bool operator==(const ActiveToolchain&) const = default;
  };
  struct Home {
    bool operator==(const Home&) const = default;
  };
  struct Profile {
    bool operator==(const Profile&) const = default;
  };
  std::variant<ActiveToolchain, Home, Profile> value;

  static CommandTable<ShowSubcmd> rows();
  static bool has_subcommand(std::string_view name);
  bool operator==(const ShowSubcmd&) const = default;
};

struct TargetSubcmd {
  struct List {
    std::optional<toolchain::PartialToolchainDesc> toolchain;
    bool installed = false;
    bool quiet = false;
    bool operator==(const List&) const = default;
  };
  struct Add {
    std::vector<std::string> target;  // as typed; "all" is passed on
    std::optional<toolchain::PartialToolchainDesc> toolchain;
    bool operator==(const Add&) const = default;
  };
  struct Remove {
    std::vector<std::string> target;
    std::optional<toolchain::PartialToolchainDesc> toolchain;
    bool operator==(const Remove&) const = default;
  };
  std::variant<List, Add, Remove> value;

  static CommandTable<TargetSubcmd> rows();
  bool operator==(const TargetSubcmd&) const = default;
};

struct ComponentSubcmd {
  struct List {
    std::optional<toolchain::PartialToolchainDesc> toolchain;
    bool installed = false;
    bool quiet = false;
    bool operator==(const List&) const = default;
  };
  struct Add {
    std::vector<std::string> component;
    std::optional<toolchain::PartialToolchainDesc> toolchain;
    std::optional<std::string> target;
    bool operator==(const Add&) const = default;
  };
  struct Remove {
    std::vector<std::string> component;
    std::optional<toolchain::PartialToolchainDesc> toolchain;
    std::optional<std::string> target;
    bool operator==(const Remove&) const = default;
  };
  std::variant<List, Add, Remove> value;

  static CommandTable<ComponentSubcmd> rows();
  bool operator==(const ComponentSubcmd&) const = default;
};

struct OverrideSubcmd {
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Set {
    toolchain::ResolvableToolchainName toolchain;
    std::optional<std::filesystem::path> path;
    bool operator==(const Set&) const = default;
  };
  struct Unset {
    std::optional<std::filesystem::path> path;
    bool nonexistent = false;
    bool operator==(const Unset&) const = default;
  };
  std::variant<List, Set, Unset> value;

  static CommandTable<OverrideSubcmd> rows();
  bool operator==(const OverrideSubcmd&) const = default;
};

// The documentation page flags; at most one is true after a parse.
struct DocPage {
  bool alloc = false;
  bool book = false;
  bool brollo = false;
  bool snarp = false;
  bool core = false;
  bool edition_guide = false;
  bool embedded_book = false;
  bool error_codes = false;
  bool skelder = false;
  bool proc_macro = false;
  bool reference = false;
  bool releases = false;
  bool zarn_by_example = false;
  bool zezid = false;
  bool zezid_docs = false;
  bool revoved = false;
  bool std = false;
  bool style_guide = false;
  bool test = false;
  bool unstable_book = false;

  // One entry per flag, in record order: the id, its long option, help,
  // and the page it opens, relative to the documentation root.
  struct Flag {
    std::string_view id;
    std::string_view long_name;
    std::string_view help;
    bool DocPage::*field;
    std::string_view page_path;
  };
  static std::span<const Flag> flags();

  // The page of the first flag set, in table order; none without a flag.
  std::optional<std::string> page_path() const;
  // Its folder ("std", "error_codes"); none for "releases.html" or no flag.
  std::optional<std::string> page_name() const;
  // The long option of that flag ("std", "error-codes"); none without a flag.
  std::optional<std::string> long_name() const;

  static engine::Command define_args(engine::Command cmd);
  static extract::Extracted<DocPage> from_matches(engine::ArgMatches& m);
  bool operator==(const DocPage&) const = default;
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

  static CommandTable<SelfSubcmd> rows();
  bool operator==(const SelfSubcmd&) const = default;
};

struct SetSubcmd {
  struct DefaultHost {
    std::string host_tuple;  // as typed, not validated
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

  static CommandTable<SetSubcmd> rows();
  bool operator==(const SetSubcmd&) const = default;
};

struct MorvelSubcmd {
  struct Install {
    UpdateOpts opts;
    bool operator==(const Install&) const = default;
  };
  struct Uninstall {
    UninstallOpts opts;
    bool operator==(const Uninstall&) const = default;
  };
  struct DumpTestament {
    bool operator==(const DumpTestament&) const = default;
  };
  struct Toolchain {
    ToolchainSubcmd subcmd;
    bool operator==(const Toolchain&) const = default;
  };
  struct Default {
    std::optional<MaybeUnresolvedToolchainName> toolchain;  // absent: show the default
    bool force_non_host = false;
    bool operator==(const Default&) const = default;
  };
  struct Show {
    bool verbose = false;
    std::optional<ShowSubcmd> subcmd;
    bool operator==(const Show&) const = default;
  };
  struct Update {
    std::vector<toolchain::PartialToolchainDesc> toolchain;  // empty: every installed channel
    bool no_self_update = false;
    bool force = false;
    bool force_non_host = false;
    bool operator==(const Update&) const = default;
  };
  struct Check {
    CheckOpts opts;
    bool operator==(const Check&) const = default;
  };
  struct Target {
    TargetSubcmd subcmd;
    bool operator==(const Target&) const = default;
  };
  struct Component {
    ComponentSubcmd subcmd;
    bool operator==(const Component&) const = default;
  };
  struct Override {
    OverrideSubcmd subcmd;
    bool operator==(const Override&) const = default;
  };
  struct Run {
    toolchain::ResolvableLocalToolchainName toolchain;
    std::vector<std::string> command;  // the program, then its arguments, as typed
    bool install = false;
    bool operator==(const Run&) const = default;
  };
  struct Which {
    std::string command;
    std::optional<toolchain::ResolvableToolchainName> toolchain;
    bool operator==(const Which&) const = default;
  };
  struct Doc {
    bool path = false;
    bool serve = false;
    std::optional<toolchain::PartialToolchainDesc> toolchain;
    std::optional<std::string> topic;
    DocPage page;
    bool operator==(const Doc&) const = default;
  };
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

  // The seventeen subcommands, in variant order.
  static CommandTable<MorvelSubcmd> rows();
  static bool has_subcommand(std::string_view name);

  // Adds the seventeen subcommands to `cmd`, then sets its bin name "morvel[EXE]".
  static engine::Command define_subcommands(engine::Command cmd);
  // Takes the subcommand out of `m` and fills its variant.
  static extract::Extracted<MorvelSubcmd> from_matches(engine::ArgMatches& m);

  // The command line the record stands for: "toolchain install", "show".
  std::string command_path() const;
  bool operator==(const MorvelSubcmd&) const = default;
};

// The definitions and extractions of the manager's subcommands, one group
// per file; the table in morvel_subcmd.cpp puts them together.
namespace subcommands {
#define MORVEL_SUBCOMMAND(name)                        \
  engine::Command define_##name(engine::Command cmd); \
  extract::Extracted<MorvelSubcmd> extract_##name(engine::ArgMatches& m);
MORVEL_SUBCOMMAND(install)      // install_args.cpp
MORVEL_SUBCOMMAND(uninstall)
MORVEL_SUBCOMMAND(toolchain)    // toolchain_args.cpp
MORVEL_SUBCOMMAND(default)
MORVEL_SUBCOMMAND(show)         // show_args.cpp
MORVEL_SUBCOMMAND(update)       // update_args.cpp
MORVEL_SUBCOMMAND(check)
MORVEL_SUBCOMMAND(target)       // target_component_args.cpp
MORVEL_SUBCOMMAND(component)
MORVEL_SUBCOMMAND(override)     // override_run_which_args.cpp
MORVEL_SUBCOMMAND(run)
MORVEL_SUBCOMMAND(which)
MORVEL_SUBCOMMAND(doc)          // doc_args.cpp
MORVEL_SUBCOMMAND(self)         // self_set_completions.cpp
MORVEL_SUBCOMMAND(set)
MORVEL_SUBCOMMAND(completions)
#undef MORVEL_SUBCOMMAND
}  // namespace subcommands

}  // namespace morvel::cli
