// The fish script: `complete -c <name>` declarations, each under a condition
// that names the command reached. A helper function walks the tokens before
// the cursor (`commandline -opc`, which unquotes but does not expand them)
// through the subcommand names and aliases with `switch`, whose patterns
// are quoted so typed words are only compared; nothing typed is evaluated.
// It also counts the free words given to the command reached, so each
// positional's values are offered only in its own place.

#include <fmt/format.h>

#include "cli/engine/completion.hpp"

namespace morvel::cli::engine::completion {

namespace {

// Single quotes for fish: '\' and '\'' are the escapes inside them.
std::string fish_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string quoted_list(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += " " + fish_quote(w);
  return out;
}

std::string value_flags(const std::vector<std::string>& values, ValueHint hint) {
  if (!values.empty()) return " -x -a " + fish_quote(joined(values));
  switch (hint) {
    case ValueHint::AnyPath:
    case ValueHint::FilePath:
    case ValueHint::DirPath: return " -r -F";
    case ValueHint::ExecutablePath:
    case ValueHint::CommandName:
    case ValueHint::CommandWithArguments: return " -x -a '(__fish_complete_command)'";
    default: return " -x";
  }
}

}  // namespace

std::string fish(const std::vector<Node>& nodes, std::string_view name) {
  std::string fn = "__fish_" + std::string(name) + "_using";
  for (char& c : fn)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  std::string out = fmt::format(
      "function {}\n"
      "    set -l path {}\n"
      "    set -l skip 0\n"
      "    set -l npos 0\n"
      "    for word in (commandline -opc)[2..-1]\n"
      "        if test $skip = 1\n"
      "            set skip 0\n"
      "            continue\n"
      "        end\n"
      "        switch $path\n",
      fn, fish_quote(nodes.front().id()));
  for (const auto& node : nodes) {
    std::string cases;
    for (const auto& sub : node.subcommands) {
      std::vector<std::string> names{sub.name};
      names.insert(names.end(), sub.aliases.begin(), sub.aliases.end());
      cases += fmt::format(
          "                    case{}\n                        set path {}\n                        set npos 0\n"
          "                        continue\n",
          quoted_list(names), fish_quote(nodes[sub.node].id()));
    }
    std::vector<std::string> valued;
    for (const auto& o : node.options)
      if (o.takes_value) valued.insert(valued.end(), o.flags.begin(), o.flags.end());
    if (!valued.empty())
      cases += fmt::format("                    case{}\n                        set skip 1\n                        continue\n",
                           quoted_list(valued));
    if (cases.empty()) continue;
    out += fmt::format("            case {}\n                switch $word\n{}                end\n",
                       fish_quote(node.id()), cases);
  }
  // The second argument, when given, is the place of a positional: "2", or
  // "2+" for one that takes every later word.
  out += fmt::format(
      "        end\n"
      "        if not string match -q -- '-*' $word\n"
      "            set npos (math $npos + 1)\n"
      "        end\n"
      "    end\n"
      "    test \"$path\" = \"$argv[1]\"; or return 1\n"
      "    set -q argv[2]; or return 0\n"
      "    if string match -q -- '*+' $argv[2]\n"
      "        test $npos -ge (string trim -r -c + -- $argv[2])\n"
      "    else\n"
      "        test $npos -eq $argv[2]\n"
      "    end\n"
      "end\n"
      "\n"
      "complete -c {} -f\n",
      fish_quote(name));
  for (const auto& node : nodes) {
    std::string cond = fmt::format("complete -c {} -n {}", fish_quote(name), fish_quote(fn + " " + node.id()));
    for (const auto& sub : node.subcommands)
      out += fmt::format("{} -a {} -d {}\n", cond, fish_quote(sub.name), fish_quote(sub.about));
    for (const auto& o : node.options) {
      std::string forms;
      for (const auto& flag : o.flags)
        forms += flag.starts_with("--") ? " -l " + fish_quote(flag.substr(2)) : " -s " + fish_quote(flag.substr(1));
      out += fmt::format("{}{} -d {}{}\n", cond, forms, fish_quote(o.help), o.takes_value ? value_flags(o.values, o.hint) : "");
    }
    for (std::size_t i = 0; i < node.positionals.size(); ++i) {
      const auto& p = node.positionals[i];
      std::string place = std::to_string(i) + (p.multiple ? "+" : "");
      std::string at = fmt::format("complete -c {} -n {}", fish_quote(name), fish_quote(fn + " " + node.id() + " " + place));
      if (!p.values.empty())
        out += fmt::format("{} -a {}\n", at, fish_quote(joined(p.values)));
      else if (p.hint == ValueHint::DirPath || p.hint == ValueHint::FilePath || p.hint == ValueHint::AnyPath)
        out += fmt::format("{} -F\n", at);
      else if (p.hint == ValueHint::CommandName || p.hint == ValueHint::CommandWithArguments)
        out += fmt::format("{} -a '(__fish_complete_command)'\n", at);
    }
  }
  return out;
}

}  // namespace morvel::cli::engine::completion
