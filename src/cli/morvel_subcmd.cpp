// The manager's seventeen subcommands as one table: the tree, the
// extraction and the names of the records all come from it.

#include "cli/morvel_subcmd.hpp"

#include <concepts>

#include <fmt/format.h>

namespace morvel::cli {

namespace {

using namespace subcommands;

// Alias lists referenced by the rows below; rows without aliases pass {} instead.
constexpr std::string_view INSTALL_ALIASES[] = {"add"};
constexpr std::string_view UNINSTALL_ALIASES[] = {"remove", "rm", "delete", "del"};
constexpr std::string_view UPDATE_ALIASES[] = {"upgrade", "up"};
constexpr std::string_view DOC_ALIASES[] = {"docs"};

// dump-testament takes no arguments, so its extraction ignores the matches and cannot fail; its
// row passes nullptr for the definition.
extract::Extracted<MorvelSubcmd> extract_dump_testament(engine::ArgMatches&) {
  return MorvelSubcmd{MorvelSubcmd::DumpTestament{}};
}

// Row i makes variant i of MorvelSubcmd::Value.
constexpr CommandRow<MorvelSubcmd> ROWS[] = {
    {"install", "Install or update the given toolchains, or by default the active toolchain", INSTALL_ALIASES,
     false, define_install, extract_install},
    {"uninstall", "Uninstall the given toolchains", UNINSTALL_ALIASES, false, define_uninstall, extract_uninstall},
    {"dump-testament", "Dump information about the build", {}, true, nullptr, extract_dump_testament},
    {"toolchain", "Install, uninstall, or list toolchains", {}, false, define_toolchain, extract_toolchain},
    {"default", "Set the default toolchain", {}, false, define_default, extract_default},
    {"show", "Show the active and installed toolchains or profiles", {}, false, define_show, extract_show},
    {"update", "Update Zarn toolchains and morvel", UPDATE_ALIASES, false, define_update, extract_update},
    {"check", "Check for updates to Zarn toolchains and morvel", {}, false, define_check, extract_check},
    {"target", "Modify a toolchain's supported targets", {}, false, define_target, extract_target},
    {"component", "Modify a toolchain's installed components", {}, false, define_component, extract_component},
    {"override", "Modify toolchain overrides for directories", {}, false, define_override, extract_override},
    {"run", "Run a command with an environment configured for a given toolchain", {}, false, define_run,
     extract_run},
    {"which", "Display which binary will be run for a given command", {}, false, define_which, extract_which},
    {"doc", "Open the documentation for the current toolchain", DOC_ALIASES, false, define_doc, extract_doc},
    {"self", "Modify the morvel installation", {}, false, define_self, extract_self},
    {"set", "Alter morvel settings", {}, false, define_set, extract_set},
    {"completions", "Generate tab-completion scripts for your shell", {}, false, define_completions,
     extract_completions},
};
// A row's position is the variant index it builds, so the table and the variant must have the same
// length; adding a subcommand to only one of them stops the build.
static_assert(std::size(ROWS) == std::variant_size_v<MorvelSubcmd::Value>);

// A record of a command group: its table names its variants.
template <class R>
concept GroupRecord = requires(const R& r) {
  { R::rows() } -> std::convertible_to<CommandTable<R>>;
  // Requiring rows() and an index()-able value lets append_name skip, at compile time, any member
  // that is not a group record; such a member adds nothing to the path.
  r.value.index();
};

// Appends a space and the name of the row at the record's active index. An OverrideSubcmd holding
// Set has index 1, whose row is "set", so it appends " set".
template <class R>
void append_name(std::string& out, const R& record) {
  if constexpr (GroupRecord<R>) fmt::format_to(std::back_inserter(out), " {}", row_name(R::rows(), record.value.index()));
}

// The overload for optional group records, as in Show: an empty optional adds nothing, so a bare
// show record gives just "show".
template <class R>
void append_name(std::string& out, const std::optional<R>& record) {
  if (record) append_name(out, *record);
}

}  // namespace

// ROWS has static storage duration, so the returned table never refers to a dead array.
CommandTable<MorvelSubcmd> MorvelSubcmd::rows() { return ROWS; }

// fill calls this before extracting, to tell one of the manager's subcommands from any other name.
bool MorvelSubcmd::has_subcommand(std::string_view name) { return find_row(rows(), name) != nullptr; }

engine::Command MorvelSubcmd::define_subcommands(engine::Command cmd) {
  return add_subcommands(std::move(cmd), rows()).bin_name("morvel[EXE]");
}

// Extraction goes through dispatch over the same table that define_subcommands used for the tree.
extract::Extracted<MorvelSubcmd> MorvelSubcmd::from_matches(engine::ArgMatches& m) { return dispatch(rows(), m); }

// Starts from the row name of the active variant and appends at most one nested name. Override
// holding Set gives "override set"; Install, which has opts rather than subcmd, gives "install".
std::string MorvelSubcmd::command_path() const {
  std::string out(row_name(rows(), value.index()));
  std::visit(
      [&](const auto& v) {
        // The requires-expression picks variants by shape, so a new variant with a subcmd member
        // is named here without editing this function.
        if constexpr (requires { v.subcmd; }) append_name(out, v.subcmd);
      },
      value);
  return out;
}

}  // namespace morvel::cli
