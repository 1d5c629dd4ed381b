/*
 * Turns a command tree into a flat, shell-neutral list of Nodes and hands that list to the
 * generator for the requested shell. nodes builds the whole tree, deferred definitions included,
 * and add walks it depth first, each parent before its children, recording only visible options,
 * positionals and subcommands. Each Subcommand entry stores the index of its child's Node, so
 * generators can go from a command to its subcommands without a tree.
 */
#include "cli/engine/completion.hpp"

#include "cli/engine/internal_error.hpp"

namespace morvel::cli::engine {

namespace completion {

std::string Node::id(std::string_view sep) const {
  std::string out;
  for (const auto& p : path) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// With no line feed, find returns npos and the whole text is kept.
std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

namespace {

std::vector<std::string> accepted_words(const Arg& a) {
  std::vector<std::string> out;
  for (const auto& pv : a.get_possible_values())
    if (!pv.hidden) out.push_back(pv.name);
  return out;
}

void add(std::vector<Node>& out, const Command& cmd, std::vector<std::string> path) {
  Node node;
  node.path = std::move(path);
  node.about = first_line(cmd.get_about());
  for (const auto& a : cmd.get_arguments()) {
    if (a.is_hidden()) continue;
    // Positionals are collected below, in index order.
    if (a.is_positional()) continue;
    Option o;
    if (a.get_long()) o.flags.push_back("--" + *a.get_long());
    if (a.get_short()) o.flags.push_back(std::string("-") + *a.get_short());
    o.help = first_line(a.get_help());
    o.takes_value = a.takes_value();
    if (o.takes_value) o.values = accepted_words(a);
    o.hint = a.get_value_hint();
    node.options.push_back(std::move(o));
  }
  for (const Arg* a : cmd.positionals()) {
    if (a->is_hidden()) continue;
    node.positionals.push_back(
        {a->get_value_name(), first_line(a->get_help()), a->get_num_args().is_multiple(), accepted_words(*a),
         a->get_value_hint()});
  }
  // The recursive calls push into out and may reallocate it, so this node is reached by index,
  // never by reference.
  std::size_t self = out.size();
  out.push_back(std::move(node));
  for (const auto& sub : cmd.get_subcommands()) {
    if (sub.is_hidden()) continue;
    std::vector<std::string> aliases;
    for (const auto& al : sub.get_aliases()) aliases.push_back(al.name);
    // The child's Node is the first one the recursion pushes, so the current size is its index.
    std::size_t index = out.size();
    auto sub_path = out[self].path;
    sub_path.push_back(sub.get_name());
    add(out, sub, std::move(sub_path));
    // The entry is appended after the child's subtree, which keeps the tree's order of visible
    // subcommands.
    out[self].subcommands.push_back({sub.get_name(), std::move(aliases), first_line(sub.get_about()), index});
  }
}

}  // namespace

std::vector<Node> nodes(Command& root, std::string_view name) {
  // build_all changes the tree, which is why root is not const.
  root.build_all();
  std::vector<Node> out;
  add(out, root, {std::string(name)});
  return out;
}

}  // namespace completion

// cmd is a by-value parameter, so building changes this copy and not the caller's command.
std::string generate_completion(Shell shell, Command cmd, std::string_view name) {
  auto nodes = completion::nodes(cmd, name);
  switch (shell) {
    case Shell::Bash: return completion::bash(nodes, name);
    case Shell::Elvish: return completion::elvish(nodes, name);
    case Shell::Fish: return completion::fish(nodes, name);
    case Shell::PowerShell: return completion::powershell(nodes, name);
    case Shell::Zsh: return completion::zsh(nodes, name);
  }
  internal_error("no completion generator for this shell");
}

}  // namespace morvel::cli::engine
