/*
 * Setters and display text for command arguments. Each setter is callable only on a temporary: it
 * sets one field and moves the argument out, so definitions chain as
 * `Arg("x").long_name("x").required()`. `display` and `value_display` build their text from
 * `get_value_name` and `get_num_args`.
 */
#include "cli/engine/arg.hpp"

#include <algorithm>
#include <cctype>

namespace morvel::cli::engine {

Arg::Arg(std::string id) : m_id(std::move(id)) {}

Arg Arg::short_name(char c) && { m_short = c; return std::move(*this); }
Arg Arg::long_name(std::string name) && { m_long = std::move(name); return std::move(*this); }
Arg Arg::alias(std::string long_alias) && { m_aliases.push_back(std::move(long_alias)); return std::move(*this); }
Arg Arg::index(std::size_t one_based) && { m_index = one_based; return std::move(*this); }
Arg Arg::value_name(std::string name) && { m_value_name = std::move(name); return std::move(*this); }
// SetTrue also installs the boolean parser, so a `value_parser` call made after it overrides that,
// while one made before it is lost.
Arg Arg::action(ArgAction a) && {
  m_action = a;
  if (a == ArgAction::SetTrue) m_parser = ValueParser::boolean();
  return std::move(*this);
}
Arg Arg::num_args(std::size_t n) && { m_num_args = NumArgs{n, n}; return std::move(*this); }
Arg Arg::num_args(std::size_t min, std::size_t max) && { m_num_args = NumArgs{min, max}; return std::move(*this); }
Arg Arg::required(bool yes) && { m_required = yes; return std::move(*this); }
// Replaces any earlier default rather than adding a second one.
Arg Arg::default_value(std::string value) && { m_defaults = {std::move(value)}; return std::move(*this); }
Arg Arg::value_delimiter(char c) && { m_delimiter = c; return std::move(*this); }
Arg Arg::conflicts_with(std::string id) && { m_conflicts.push_back(std::move(id)); return std::move(*this); }
Arg Arg::group(std::string group_id) && { m_groups.push_back(std::move(group_id)); return std::move(*this); }
Arg Arg::help(std::string text) && { m_help = std::move(text); return std::move(*this); }
Arg Arg::long_help(std::string text) && { m_long_help = std::move(text); return std::move(*this); }
Arg Arg::hide(bool yes) && { m_hidden = yes; return std::move(*this); }
Arg Arg::value_hint(ValueHint hint) && { m_hint = hint; return std::move(*this); }
Arg Arg::value_parser(ValueParser parser) && { m_parser = std::move(parser); return std::move(*this); }
Arg Arg::trailing_var_arg(bool yes) && { m_trailing = yes; return std::move(*this); }
Arg Arg::allow_hyphen_values(bool yes) && { m_hyphen_values = yes; return std::move(*this); }

std::string Arg::get_value_name() const {
  if (m_value_name) return *m_value_name;
  std::string name = m_id;
  // Bytes are upper-cased one at a time as unsigned char, so id "profile" gives "PROFILE" and
  // non-ASCII bytes pass through unchanged.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

NumArgs Arg::get_num_args() const {
  // Flag-like actions take no values whatever `num_args` set; otherwise an unset count means
  // exactly one value.
  switch (m_action) {
    case ArgAction::SetTrue:
    case ArgAction::Help:
    case ArgAction::Version:
      return NumArgs{0, 0};
    default:
      return m_num_args.value_or(NumArgs{1, 1});
  }
}

std::string Arg::value_display() const {
  NumArgs n = get_num_args();
  std::string out = "<" + get_value_name() + ">";
  if (n.is_multiple()) out += "...";
  return out;
}

std::string Arg::display() const {
  // For a positional, required shows "<NAME>" and optional shows "[NAME]", with "..." added when
  // max exceeds 1: an optional id "toolchain" with num_args(0, UNBOUNDED) gives "[TOOLCHAIN]...".
  if (is_positional()) {
    NumArgs n = get_num_args();
    std::string name = get_value_name();
    std::string out = m_required ? "<" + name + ">" : "[" + name + "]";
    if (n.is_multiple()) out += "...";
    return out;
  }
  // The long form wins over the short one; `is_positional` being false guarantees at least one of
  // them is set.
  std::string out = m_long ? "--" + *m_long : std::string("-") + *m_short;
  if (takes_value()) out += " " + value_display();
  return out;
}

std::string arg_display_or_dots(const Arg* arg) { return arg ? arg->display() : "..."; }

}  // namespace morvel::cli::engine
