/*
 * Builds and queries the command tree. The chained setters are rvalue-qualified: each one moves
 * the command along the chain, and arg, subcommand, term_width and define also clear m_built so
 * the next build() redoes its work. build() first runs any deferred definition. build_self then
 * adds the implicit help and version flags and the help subcommand, numbers the positionals,
 * reconciles group membership and checks the definitions. Last, build() hands styles, width and
 * bin name to each subcommand and builds those that have no deferred definition. open_subcommand
 * is how a deferred subcommand receives its full definition.
 */
#include "cli/engine/command.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cli/engine/internal_error.hpp"

namespace morvel::cli::engine {

Command::Command(std::string name) : m_name(std::move(name)) {}

Command Command::bin_name(std::string name) && { m_bin_name = std::move(name); return std::move(*this); }
Command Command::about(std::string text) && { m_about = std::move(text); return std::move(*this); }
Command Command::long_about(std::optional<std::string> text) && { m_long_about = std::move(text); return std::move(*this); }
Command Command::before_help(std::string text) && { m_before_help = std::move(text); return std::move(*this); }
Command Command::after_help(std::string text) && { m_after_help = std::move(text); return std::move(*this); }
Command Command::version(std::string text) && { m_version = std::move(text); return std::move(*this); }
Command Command::styles(Styles styles) && { m_styles = std::move(styles); return std::move(*this); }
Command Command::alias(std::string name) && { m_aliases.push_back({std::move(name), false}); return std::move(*this); }
Command Command::visible_alias(std::string name) && { m_aliases.push_back({std::move(name), true}); return std::move(*this); }
Command Command::arg(Arg arg) && { m_args.push_back(std::move(arg)); m_built = false; return std::move(*this); }
Command Command::group(ArgGroup group) && { m_groups.push_back(std::move(group)); return std::move(*this); }
Command Command::subcommand(Command sub) && { m_subcommands.push_back(std::move(sub)); m_built = false; return std::move(*this); }
Command Command::subcommand_required(bool yes) && { m_subcommand_required = yes; return std::move(*this); }
Command Command::arg_required_else_help(bool yes) && { m_arg_required_else_help = yes; return std::move(*this); }
Command Command::hide(bool yes) && { m_hidden = yes; return std::move(*this); }
Command Command::term_width(std::size_t width) && { m_term_width = width; m_built = false; return std::move(*this); }
Command Command::disable_help_subcommand(bool yes) && { m_disable_help_subcommand = yes; return std::move(*this); }
Command Command::define(std::function<Command(Command)> rest) && { m_rest = std::move(rest); m_built = false; return std::move(*this); }

// Commands without their own styles share one function-local plain Styles, so the returned
// reference stays valid after the call.
const Styles& Command::get_styles() const {
  static const Styles plain = Styles::plain();
  return m_styles ? *m_styles : plain;
}

bool Command::has_help_flag() const {
  return std::any_of(m_args.begin(), m_args.end(),
                     [](const Arg& a) { return a.get_action() == ArgAction::Help; });
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const auto& a : m_args)
    if (a.get_id() == id) return &a;
  return nullptr;
}

// Each argument's long name is tried before its aliases, in definition order, and the first match
// wins.
const Arg* Command::find_long(std::string_view name) const {
  for (const auto& a : m_args) {
    if (a.get_long() && *a.get_long() == name) return &a;
    for (const auto& alias : a.get_aliases())
      if (alias == name) return &a;
  }
  return nullptr;
}

const Arg* Command::find_short(char c) const {
  for (const auto& a : m_args)
    if (a.get_short() == c) return &a;
  return nullptr;
}

const ArgGroup* Command::find_group(std::string_view id) const {
  for (const auto& g : m_groups)
    if (g.get_id() == id) return &g;
  return nullptr;
}

// This does not build, so it sees only what is set eagerly: for each subcommand in order, its name
// first and then its aliases.
const Command* Command::find_subcommand(std::string_view name) const {
  for (const auto& s : m_subcommands) {
    if (s.m_name == name) return &s;
    for (const auto& a : s.m_aliases)
      if (a.name == name) return &s;
  }
  return nullptr;
}

Command* Command::open_subcommand(std::string_view name) {
  // Building first lets any help subcommand be pushed before the search, so the pointer is not
  // invalidated by a later push.
  build();
  const Command* found = find_subcommand(name);
  if (!found) return nullptr;
  // find_subcommand returns a const pointer into m_subcommands, so its offset from data() recovers
  // the index of the mutable element.
  Command& sub = m_subcommands[static_cast<std::size_t>(found - m_subcommands.data())];
  // The parent's build() reset sub.m_built, so this runs the deferred definition now, using the
  // bin name, styles and width already handed down.
  sub.build();
  return &sub;
}

std::vector<const Arg*> Command::positionals() const {
  std::vector<const Arg*> out;
  for (const auto& a : m_args)
    if (a.is_positional()) out.push_back(&a);
  // Unnumbered positionals sort as 0, and stable_sort keeps definition order among equal keys;
  // after build_self every positional has an index.
  std::stable_sort(out.begin(), out.end(), [](const Arg* a, const Arg* b) {
    return a->get_index().value_or(0) < b->get_index().value_or(0);
  });
  return out;
}

void Command::build() {
  // Once built, nothing is handed down again until a setter clears m_built.
  if (m_built) return;
  apply_definition();
  build_self();
  for (auto& sub : m_subcommands) {
    // A subcommand's own styles and width win; it inherits only those it leaves unset.
    if (!sub.m_styles && m_styles) sub.m_styles = m_styles;
    if (!sub.m_term_width && m_term_width) sub.m_term_width = m_term_width;
    // The bin name is always rebuilt from the parent's, e.g. "morvel" then "morvel toolchain" then
    // "morvel toolchain install".
    sub.m_bin_name = get_bin_name() + " " + sub.m_name;
    // Clearing this forces the subcommand's own children to take the new bin name on its next
    // build.
    sub.m_built = false;
    // A deferred definition waits until the subcommand is opened.
    if (!sub.m_rest) sub.build();
  }
  m_built = true;
}

// build() skips subcommands with a deferred definition; calling build() on each of them here runs
// their definitions as well.
void Command::build_all() {
  build();
  for (auto& sub : m_subcommands) sub.build_all();
}

void Command::apply_definition() {
  if (!m_rest) return;
  // The function is moved out and the member nulled explicitly, because a moved-from std::function
  // is left unspecified, and the definition must receive a command without its rest.
  auto rest = std::move(m_rest);
  m_rest = nullptr;
  *this = rest(std::move(*this));
  // A definition that named its own deferred rest would never end.
  if (m_rest) internal_error(fmt::format("command '{}': its definition defers itself again", m_name));
}

void Command::build_self() {
  // Only the id "help" is checked; a user argument with another id that uses -h or --help would
  // trip the duplicate checks below.
  if (!m_is_help_command && !find_arg("help"))
    m_args.push_back(Arg("help").short_name('h').long_name("help").action(ArgAction::Help).help("Print help"));
  if (m_version && !find_arg("version"))
    m_args.push_back(
        Arg("version").short_name('V').long_name("version").action(ArgAction::Version).help("Print version"));
  bool has_help_command = std::any_of(m_subcommands.begin(), m_subcommands.end(),
                                      [](const Command& c) { return c.m_is_help_command; });
  // The help subcommand is added only beside other subcommands; the has_help_command test keeps a
  // rebuild from adding a second one.
  if (!m_subcommands.empty() && !m_disable_help_subcommand && !has_help_command) {
    Command help("help");
    help.m_about = "Print this message or the help of the given subcommand(s)";
    help.m_is_help_command = true;
    // The positional takes zero or more subcommand names, collected by Append.
    help.m_args.push_back(Arg("subcommand")
                              .value_name("COMMAND")
                              .num_args(0, NumArgs::UNBOUNDED)
                              .action(ArgAction::Append)
                              .help("Print help for the subcommand(s)"));
    m_subcommands.push_back(std::move(help));
  }

  // Positionals without an index take the next one in definition order.
  std::size_t next = 1;
  for (auto& a : m_args) {
    if (!a.is_positional()) continue;
    // Example: positionals a (no index), b (index 5), c (no index) get 1, 5 and 6, because an
    // explicit index restarts the count after itself.
    if (a.m_index) next = *a.m_index + 1;
    else a.m_index = next++;
  }
  // An argument's own group list and the groups' member lists agree.
  for (const auto& a : m_args) {
    for (const auto& gid : a.m_groups) {
      auto it = std::find_if(m_groups.begin(), m_groups.end(),
                             [&](const ArgGroup& g) { return g.m_id == gid; });
      // A group named only by an argument is created here, allowing several members.
      if (it == m_groups.end()) {
        m_groups.push_back(std::move(ArgGroup(gid)).multiple(true));
        it = std::prev(m_groups.end());
      }
      // A member is added only once, even when an argument lists the same group twice.
      if (std::find(it->m_args.begin(), it->m_args.end(), a.m_id) == it->m_args.end())
        it->m_args.push_back(a.m_id);
    }
  }
  // Runs after the implicit flags and help subcommand are added, so those are checked too.
  check_definitions();
}

void Command::check_definitions() const {
  // Every defect goes through internal_error, prefixed with the bin name so nested commands can be
  // told apart.
  auto defect = [&](std::string what) {
    internal_error(fmt::format("command '{}': {}", get_bin_name(), what));
  };
  std::set<std::string> ids, longs;
  std::set<char> shorts;
  for (const auto& a : m_args) {
    if (!ids.insert(a.m_id).second) defect(fmt::format("argument id '{}' defined twice", a.m_id));
    if (a.m_short && !shorts.insert(*a.m_short).second)
      defect(fmt::format("short flag '-{}' defined twice", *a.m_short));
    if (a.m_long && !longs.insert(*a.m_long).second)
      defect(fmt::format("long flag '--{}' defined twice", *a.m_long));
  }
  for (const auto& g : m_groups) {
    if (ids.count(g.m_id)) defect(fmt::format("group '{}' has the id of an argument", g.m_id));
    for (const auto& member : g.m_args)
      if (!ids.count(member)) defect(fmt::format("group '{}' names unknown argument '{}'", g.m_id, member));
  }
  // A conflict may name either an argument id or a group id.
  for (const auto& a : m_args)
    for (const auto& c : a.m_conflicts)
      if (!ids.count(c) && !find_group(c))
        defect(fmt::format("argument '{}' conflicts with unknown '{}'", a.m_id, c));
  auto pos = positionals();
  // The last positional is never checked here, so it alone may take several values or be trailing.
  for (std::size_t i = 0; i + 1 < pos.size(); ++i) {
    if (pos[i]->get_num_args().is_multiple() && !pos[i]->is_trailing_var_arg())
      defect(fmt::format("positional '{}' takes several values but is not the last", pos[i]->m_id));
    // Once an optional positional appears, no required one may follow it.
    if (!pos[i]->is_required() && pos[i + 1]->is_required())
      defect(fmt::format("required positional '{}' follows optional '{}'", pos[i + 1]->m_id, pos[i]->m_id));
    if (pos[i]->is_trailing_var_arg())
      defect(fmt::format("trailing positional '{}' is not the last", pos[i]->m_id));
  }
  std::set<std::string> names;
  // Names and aliases share one set, so a user subcommand named "help" collides with the implicit
  // one.
  for (const auto& s : m_subcommands) {
    if (!names.insert(s.m_name).second) defect(fmt::format("subcommand name '{}' used twice", s.m_name));
    for (const auto& al : s.m_aliases)
      if (!names.insert(al.name).second) defect(fmt::format("subcommand name '{}' used twice", al.name));
  }
}

}  // namespace morvel::cli::engine
