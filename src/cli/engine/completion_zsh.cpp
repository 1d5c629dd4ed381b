// The zsh script: a completion file whose first line is the `#compdef` line
// and which defines `_<name>`, one function per command of the tree. Each
// function hands `_arguments` the command's options and positionals; a
// command with subcommands offers their names with `_describe` and passes
// the rest of the line to the function of the subcommand named (aliases
// included). Every option form is single-quoted and its description escaped, and
// the only actions are fixed word lists, `_files` and `_command_names`:
// nothing typed is evaluated.

#include <fmt/format.h>

#include "cli/engine/completion.hpp"

namespace morvel::cli::engine::completion {

namespace {

// A description inside an `_arguments` option form: brackets, colons and
// backslashes are escaped.
std::string spec_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A word inside an action's "(a b c)" list.
std::string list_word(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c == ' ' || c == '(' || c == ')' || c == '\\' || c == ':' || c == '\'' || c == '"' || c == '$' || c == '`')
      out += '\\';
    out += c;
  }
  return out;
}

std::string action(const std::vector<std::string>& values, ValueHint hint) {
  if (!values.empty()) {
    std::string out = "(";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? " " : "") + list_word(values[i]);
    return out + ")";
  }
  switch (hint) {
    case ValueHint::AnyPath:
    case ValueHint::FilePath: return "_files";
    case ValueHint::DirPath: return "_files -/";
    case ValueHint::ExecutablePath:
    case ValueHint::CommandName:
    case ValueHint::CommandWithArguments: return "_command_names -e";
    default: return " ";
  }
}

std::string function_name(const Node& node) { return "_" + node.id(); }

}  // namespace

std::string zsh(const std::vector<Node>& nodes, std::string_view name) {
  std::string out = fmt::format("#compdef {}\n\n", name);
  for (const auto& node : nodes) {
    std::vector<std::string> specs;
    for (const auto& o : node.options) {
      for (const auto& flag : o.flags) {
        std::string form = flag;
        if (o.takes_value) form += flag.starts_with("--") ? "=" : "+";
        form += "[" + spec_text(o.help) + "]";
        if (o.takes_value) form += ":" + spec_text(flag) + ":" + action(o.values, o.hint);
        specs.push_back(sh_quote(form));
      }
    }
    if (node.subcommands.empty()) {
      for (std::size_t i = 0; i < node.positionals.size(); ++i) {
        const auto& p = node.positionals[i];
        std::string head = p.multiple ? "*" : std::to_string(i + 1);
        std::string desc = p.help.empty() ? p.value_name : p.help;
        specs.push_back(sh_quote(head + ":" + spec_text(desc) + ":" + action(p.values, p.hint)));
      }
    } else {
      specs.push_back(sh_quote(": :->commands"));
      specs.push_back(sh_quote("*:: :->args"));
    }
    out += fmt::format("{}() {{\n", function_name(node));
    out += "    local curcontext=\"$curcontext\" state line\n";
    out += "    _arguments -s -S -C";
    for (const auto& s : specs) out += " \\\n        " + s;
    out += "\n";
    if (!node.subcommands.empty()) {
      out += "    case $state in\n";
      out += "        (commands)\n            local -a commands\n            commands=(";
      for (const auto& sub : node.subcommands)
        out += "\n                " + sh_quote(list_word(sub.name) + ":" + sub.about);
      out += "\n            )\n            _describe -t commands 'command' commands ;;\n";
      out += "        (args)\n            case $line[1] in\n";
      for (const auto& sub : node.subcommands) {
        std::string names = sh_quote(sub.name);
        for (const auto& al : sub.aliases) names += "|" + sh_quote(al);
        out += fmt::format("                ({}) {} ;;\n", names, function_name(nodes[sub.node]));
      }
      out += "            esac ;;\n    esac\n";
    }
    out += "}\n\n";
  }
  out += fmt::format(
      "if [ \"$funcstack[1]\" = {0} ]; then\n"
      "    {1} \"$@\"\n"
      "else\n"
      "    compdef {1} {2}\n"
      "fi\n",
      sh_quote(function_name(nodes.front())), function_name(nodes.front()), sh_quote(name));
  return out;
}

}  // namespace morvel::cli::engine::completion
