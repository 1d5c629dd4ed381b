#pragma once
// A command of the command-line tree: its texts, settings, arguments and
// subcommands. The tree is plain data built by chained calls that take the
// command by value and return it extended; the parser, the help renderer and
// the completion generators all walk the same tree.
//
// `build()` completes a tree before it is used: it adds the help and version
// flags and the `help` subcommand, numbers the positionals, hands styles,
// width and bin names down to the subcommands, and checks that the
// definitions agree with each other (a defect there is an internal error).
//
// A subcommand may leave the rest of its definition to a function (`define`)
// that runs only when the command is used: its parent lists and matches it
// by what is set eagerly (name, about, aliases, hidden), so a command line
// pays for the commands it names and not for the whole tree.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/engine/arg.hpp"
#include "cli/engine/style.hpp"

namespace morvel::cli::engine {

struct Alias {
  std::string name;
  bool visible = false;
  friend bool operator==(const Alias&, const Alias&) = default;
};

class Command {
 public:
  explicit Command(std::string name);

  Command bin_name(std::string name) &&;
  Command about(std::string text) &&;
  // The about of the long help; std::nullopt (the default) uses `about`.
  Command long_about(std::optional<std::string> text) &&;
  Command before_help(std::string text) &&;
  Command after_help(std::string text) &&;
  Command version(std::string text) &&;
  Command styles(Styles styles) &&;
  Command alias(std::string name) &&;          // hidden
  Command visible_alias(std::string name) &&;  // listed in help
  Command arg(Arg arg) &&;
  Command group(ArgGroup group) &&;
  Command subcommand(Command sub) &&;
  // A command line must name one of the subcommands.
  Command subcommand_required(bool yes = true) &&;
  // Given no arguments at all, show the help instead of running.
  Command arg_required_else_help(bool yes = true) &&;
  Command hide(bool yes = true) &&;
  Command term_width(std::size_t width) &&;
  Command disable_help_subcommand(bool yes = true) &&;
  // Everything but the name, about, aliases and hidden flag, added when the
  // command is first built.
  Command define(std::function<Command(Command)> rest) &&;

  const std::string& get_name() const { return m_name; }
  // The name that usage lines begin with ("morvel[EXE] toolchain").
  std::string get_bin_name() const { return m_bin_name.value_or(m_name); }
  const std::string& get_about() const { return m_about; }
  const std::string& get_long_about() const { return m_long_about ? *m_long_about : m_about; }
  const std::string& get_before_help() const { return m_before_help; }
  const std::string& get_after_help() const { return m_after_help; }
  const std::optional<std::string>& get_version() const { return m_version; }
  const Styles& get_styles() const;
  const std::vector<Alias>& get_aliases() const { return m_aliases; }
  const std::vector<Arg>& get_arguments() const { return m_args; }
  const std::vector<ArgGroup>& get_groups() const { return m_groups; }
  const std::vector<Command>& get_subcommands() const { return m_subcommands; }
  bool is_subcommand_required() const { return m_subcommand_required; }
  bool is_arg_required_else_help() const { return m_arg_required_else_help; }
  bool is_hidden() const { return m_hidden; }
  std::size_t get_term_width() const { return m_term_width.value_or(DEFAULT_WIDTH); }
  bool is_built() const { return m_built; }
  // The `help` subcommand that `build()` adds.
  bool is_help_command() const { return m_is_help_command; }
  bool has_help_flag() const;
  bool has_subcommands() const { return !m_subcommands.empty(); }

  const Arg* find_arg(std::string_view id) const;
  const Arg* find_long(std::string_view name) const;
  const Arg* find_short(char c) const;
  const ArgGroup* find_group(std::string_view id) const;
  // A subcommand by its name or any of its aliases, as defined so far.
  const Command* find_subcommand(std::string_view name) const;
  // The same subcommand built for use, its whole definition in place.
  Command* open_subcommand(std::string_view name);
  // The positionals in index order.
  std::vector<const Arg*> positionals() const;

  void build();
  // build() for this command and every command below it.
  void build_all();

  // Help pages and the usage line, styled with the command's styles.
  std::string render_help() const;
  std::string render_long_help() const;
  std::string render_usage() const;
  // "<name> <version>" and a line feed.
  std::string render_version() const;

  static constexpr std::size_t DEFAULT_WIDTH = 100;

 private:
  void apply_definition();
  void build_self();
  void check_definitions() const;

  std::string m_name;
  std::optional<std::string> m_bin_name;
  std::string m_about;
  std::optional<std::string> m_long_about;
  std::string m_before_help;
  std::string m_after_help;
  std::optional<std::string> m_version;
  std::optional<Styles> m_styles;
  std::vector<Alias> m_aliases;
  std::vector<Arg> m_args;
  std::vector<ArgGroup> m_groups;
  std::vector<Command> m_subcommands;
  std::function<Command(Command)> m_rest;
  bool m_subcommand_required = false;
  bool m_arg_required_else_help = false;
  bool m_hidden = false;
  bool m_disable_help_subcommand = false;
  std::optional<std::size_t> m_term_width;
  bool m_built = false;
  bool m_is_help_command = false;
};

}  // namespace morvel::cli::engine
