// The elvish script: an entry of `edit:completion:arg-completer` keyed by
// the program name. Tables built from the tree (elvish maps) say which word
// leads from one command to another, which options take a value, and what
// each command offers; the completer walks the typed words through them with
// `has-key` and map indexing only, so nothing typed is evaluated.

#include <fmt/format.h>

#include "cli/engine/completion.hpp"

namespace morvel::cli::engine::completion {

namespace {

// Single quotes for elvish: a quote inside is written twice.
std::string elv_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string candidate_list(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out = "[";
  for (const auto& [text, desc] : items) out += fmt::format(" [{} {}]", elv_quote(text), elv_quote(desc));
  return out + " ]";
}

// An elvish map literal from " &key=value" entries; "[&]" when empty.
std::string map_of(const std::string& entries) { return entries.empty() ? "[&]" : "[" + entries + " ]"; }

}  // namespace

std::string elvish(const std::vector<Node>& nodes, std::string_view name) {
  std::string next, valued, offers, values;
  for (const auto& node : nodes) {
    std::string id = elv_quote(node.id(";"));
    std::string moves, takes, vals;
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& sub : node.subcommands) {
      std::string target = elv_quote(nodes[sub.node].id(";"));
      moves += fmt::format(" &{}={}", elv_quote(sub.name), target);
      for (const auto& al : sub.aliases) moves += fmt::format(" &{}={}", elv_quote(al), target);
      items.emplace_back(sub.name, sub.about);
    }
    for (const auto& o : node.options) {
      for (const auto& flag : o.flags) {
        items.emplace_back(flag, o.help);
        if (!o.takes_value) continue;
        takes += fmt::format(" &{}=$true", elv_quote(flag));
        std::vector<std::pair<std::string, std::string>> words;
        for (const auto& v : o.values) words.emplace_back(v, "");
        vals += fmt::format(" &{}={}", elv_quote(flag), candidate_list(words));
      }
    }
    for (const auto& p : node.positionals)
      for (const auto& v : p.values) items.emplace_back(v, p.value_name);
    next += fmt::format("\n    &{}={}", id, map_of(moves));
    valued += fmt::format("\n    &{}={}", id, map_of(takes));
    values += fmt::format("\n    &{}={}", id, map_of(vals));
    offers += fmt::format("\n    &{}={}", id, candidate_list(items));
  }
  return fmt::format(
      "use builtin\n"
      "\n"
      "set edit:completion:arg-completer[{0}] = (\n"
      "  var next = {1}\n"
      "  var valued = {2}\n"
      "  var offers = {3}\n"
      "  var values = {4}\n"
      "  put {{|@words|\n"
      "    var command = {5}\n"
      "    var skip = $false\n"
      "    var prev = ''\n"
      "    for word $words[1..-1] {{\n"
      "      set prev = $word\n"
      "      if $skip {{\n"
      "        set skip = $false\n"
      "      }} elif (has-key $next[$command] $word) {{\n"
      "        set command = $next[$command][$word]\n"
      "      }} elif (has-key $valued[$command] $word) {{\n"
      "        set skip = $true\n"
      "      }}\n"
      "    }}\n"
      "    var items = $offers[$command]\n"
      "    if $skip {{\n"
      "      set items = $values[$command][$prev]\n"
      "    }}\n"
      "    for item $items {{\n"
      "      edit:complex-candidate $item[0] &display=(if (==s $item[1] '') {{ put $item[0] }} else {{ put $item[0]'  '$item[1] }})\n"
      "    }}\n"
      "  }}\n"
      ")\n",
      elv_quote(name), map_of(next), map_of(valued), map_of(offers), map_of(values), elv_quote(nodes.front().id(";")));
}

}  // namespace morvel::cli::engine::completion
