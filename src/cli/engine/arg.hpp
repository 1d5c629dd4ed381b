#pragma once
// One argument of a command: an option (with a short or long form) or a
// positional value, with everything the parser, the help renderer and the
// completion generators need to know about it. Built by chained calls that
// take the argument by value and return it extended.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/engine/value_parser.hpp"

namespace morvel::cli::engine {

enum class ArgAction {
  Set,       // stores the value(s) of its one occurrence; a second one is an error
  Append,    // every occurrence adds its values
  SetTrue,   // a flag: true when given, false otherwise
  Help,      // prints help (short for a short form, long for a long form)
  Version,   // prints the version
};

// What a value is, for completion scripts.
enum class ValueHint {
  Unknown,
  Other,        // free text: offer nothing
  AnyPath,
  FilePath,
  DirPath,
  ExecutablePath,
  CommandName,
  CommandWithArguments,
  Url,
};

// How many values one occurrence takes.
struct NumArgs {
  std::size_t min = 1;
  std::size_t max = 1;
  static constexpr std::size_t UNBOUNDED = static_cast<std::size_t>(-1);
  bool takes_values() const { return max > 0; }
  bool is_multiple() const { return max > 1; }
  friend bool operator==(const NumArgs&, const NumArgs&) = default;
};

class Arg {
 public:
  explicit Arg(std::string id);

  Arg short_name(char c) &&;
  Arg long_name(std::string name) &&;
  Arg alias(std::string long_alias) &&;  // a hidden second long form
  Arg index(std::size_t one_based) &&;   // position among the positionals
  Arg value_name(std::string name) &&;
  Arg action(ArgAction a) &&;
  Arg num_args(std::size_t n) &&;
  Arg num_args(std::size_t min, std::size_t max) &&;
  Arg required(bool yes = true) &&;
  Arg default_value(std::string value) &&;
  Arg value_delimiter(char c) &&;
  Arg conflicts_with(std::string id) &&;
  Arg group(std::string group_id) &&;
  Arg help(std::string text) &&;
  Arg long_help(std::string text) &&;
  Arg hide(bool yes = true) &&;
  Arg value_hint(ValueHint hint) &&;
  Arg value_parser(ValueParser parser) &&;
  // Once this positional has its first value, every later word is one of
  // its values, even one that looks like an option.
  Arg trailing_var_arg(bool yes = true) &&;
  Arg allow_hyphen_values(bool yes = true) &&;

  const std::string& get_id() const { return m_id; }
  std::optional<char> get_short() const { return m_short; }
  const std::optional<std::string>& get_long() const { return m_long; }
  const std::vector<std::string>& get_aliases() const { return m_aliases; }
  bool is_positional() const { return !m_short && !m_long; }
  std::optional<std::size_t> get_index() const { return m_index; }
  // The value name, or the id in capitals when none was given.
  std::string get_value_name() const;
  ArgAction get_action() const { return m_action; }
  // Values per occurrence: 0 for flags, else as set (1 by default).
  NumArgs get_num_args() const;
  bool is_required() const { return m_required; }
  const std::vector<std::string>& get_default_values() const { return m_defaults; }
  std::optional<char> get_value_delimiter() const { return m_delimiter; }
  const std::vector<std::string>& get_conflicts() const { return m_conflicts; }
  const std::vector<std::string>& get_groups() const { return m_groups; }
  const std::string& get_help() const { return m_help; }
  // The long help, or the help when there is no long one.
  const std::string& get_long_help() const { return m_long_help ? *m_long_help : m_help; }
  bool has_long_help() const { return m_long_help.has_value(); }
  bool is_hidden() const { return m_hidden; }
  ValueHint get_value_hint() const { return m_hint; }
  const ValueParser& get_value_parser() const { return m_parser; }
  const std::vector<PossibleValue>& get_possible_values() const { return m_parser.possible_values(); }
  bool is_trailing_var_arg() const { return m_trailing; }
  bool allows_hyphen_values() const { return m_hyphen_values; }
  bool takes_value() const { return get_num_args().takes_values(); }

  // How errors and usage show the argument: "--profile <PROFILE>", "-v",
  // "--verbose", "[+toolchain]", "<TOOLCHAIN>...".
  std::string display() const;
  // The value part alone: "<PROFILE>" or "<COMPONENT>...".
  std::string value_display() const;

 private:
  friend class Command;
  std::string m_id;
  std::optional<char> m_short;
  std::optional<std::string> m_long;
  std::vector<std::string> m_aliases;
  std::optional<std::size_t> m_index;
  std::optional<std::string> m_value_name;
  ArgAction m_action = ArgAction::Set;
  std::optional<NumArgs> m_num_args;
  bool m_required = false;
  std::vector<std::string> m_defaults;
  std::optional<char> m_delimiter;
  std::vector<std::string> m_conflicts;
  std::vector<std::string> m_groups;
  std::string m_help;
  std::optional<std::string> m_long_help;
  bool m_hidden = false;
  ValueHint m_hint = ValueHint::Unknown;
  ValueParser m_parser = ValueParser::string();
  bool m_trailing = false;
  bool m_hyphen_values = false;
};

// A named set of arguments. `multiple` allows several members together;
// `required` asks for at least one.
class ArgGroup {
 public:
  explicit ArgGroup(std::string id) : m_id(std::move(id)) {}
  ArgGroup arg(std::string id) && { m_args.push_back(std::move(id)); return std::move(*this); }
  ArgGroup multiple(bool yes) && { m_multiple = yes; return std::move(*this); }
  ArgGroup required(bool yes) && { m_required = yes; return std::move(*this); }

  const std::string& get_id() const { return m_id; }
  const std::vector<std::string>& get_args() const { return m_args; }
  bool is_multiple() const { return m_multiple; }
  bool is_required() const { return m_required; }

 private:
  friend class Command;
  std::string m_id;
  std::vector<std::string> m_args;
  bool m_multiple = false;
  bool m_required = false;
};

}  // namespace morvel::cli::engine
