// The PowerShell script: an argument completer registered for the native
// command. It walks the command's elements before the cursor; an element
// that is not a plain word (a variable, a subexpression) ends the walk, so
// nothing typed is ever evaluated. Words are matched with case-sensitive
// exact `switch`es and candidates filtered with an ordinal prefix test (no
// wildcard or regular-expression matching of typed text).

#include <fmt/format.h>

#include "cli/engine/completion.hpp"

namespace morvel::cli::engine::completion {

namespace {

// Single quotes for PowerShell: a quote inside is written twice; the
// typographic single quotes count as quotes there too.
std::string ps_quote(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+2018..U+201B, which PowerShell also takes for single quotes.
    if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      out += std::string(text.substr(i, 3)) + std::string(text.substr(i, 3));
      i += 2;
      continue;
    }
    if (text[i] == '\'') out += '\'';
    out += text[i];
  }
  return out + "'";
}

std::string result(std::string_view text, std::string_view desc) {
  return fmt::format("[System.Management.Automation.CompletionResult]::new({0}, {0}, 'ParameterValue', {1})",
                     ps_quote(text), ps_quote(desc.empty() ? text : desc));
}

std::string cases_of(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : ", ") + ps_quote(w);
  return out;
}

}  // namespace

std::string powershell(const std::vector<Node>& nodes, std::string_view name) {
  std::string walk, offer;
  for (const auto& node : nodes) {
    std::string id = ps_quote(node.id(";"));
    std::string moves;
    for (const auto& sub : node.subcommands) {
      std::vector<std::string> names{sub.name};
      names.insert(names.end(), sub.aliases.begin(), sub.aliases.end());
      // Each name and every alias of a subcommand becomes its own exact case, all leading to the
      // same child node id, so an alias typed on the line moves the walk just as the name does.
      for (const auto& n : names)
        moves += fmt::format("                    {} {{ $command = {}; }}\n", ps_quote(n),
                             ps_quote(nodes[sub.node].id(";")));
    }
    // Any flag of an option that takes a value sets $skip, so the walk treats the next word as
    // that option's value and never as a subcommand name.
    std::vector<std::string> valued;
    for (const auto& o : node.options)
      if (o.takes_value) valued.insert(valued.end(), o.flags.begin(), o.flags.end());
    for (const auto& v : valued)
      moves += fmt::format("                    {} {{ $skip = $true; }}\n", ps_quote(v));
    // A node with no subcommands and no value-taking flags gets no walk case, so any word typed
    // under it leaves $command unchanged.
    if (!moves.empty())
      walk += fmt::format("            {} {{\n                switch -Exact -CaseSensitive ($word) {{\n{}"
                          "                }}\n            }}\n",
                          id, moves);
    std::string items;
    // Only the primary name of each subcommand is offered; aliases are matched during the walk but
    // are not listed as candidates.
    for (const auto& sub : node.subcommands) items += "                " + result(sub.name, sub.about) + "\n";
    for (const auto& o : node.options)
      for (const auto& flag : o.flags) items += "                " + result(flag, o.help) + "\n";
    for (const auto& p : node.positionals)
      for (const auto& v : p.values) items += "                " + result(v, p.value_name) + "\n";
    std::string value_cases;
    for (const auto& o : node.options) {
      if (!o.takes_value) continue;
      std::string vals;
      // Each value is passed as its own description, so the tooltip repeats the value.
      for (const auto& v : o.values) vals += "                        " + result(v, v) + "\n";
      // cases_of puts all flags of the option in one case, e.g. 'o' with flags -o and --out gives
      // the label "'-o', '--out'", so either spelling before the cursor selects the same value
      // list.
      value_cases += fmt::format("                    {} {{\n                        $completions = @(\n{}"
                                 "                        )\n                    }}\n",
                                 cases_of(o.flags), vals);
    }
    offer += fmt::format("        {} {{\n            $completions = @(\n{}            )\n", id, items);
    // $skip is still true after the walk only when the last finished word was a value-taking flag;
    // then the general list is replaced by that flag's values, and an option with no fixed values
    // yields no candidates at all.
    if (!value_cases.empty())
      offer += fmt::format("            if ($skip) {{\n                $completions = @()\n"
                           "                switch -Exact -CaseSensitive ($prev) {{\n{}                }}\n"
                           "            }}\n",
                           value_cases);
    offer += "        }\n";
  }
  // Node ids joined with ";" are the switch keys, and nodes.front() is the starting state. The
  // loop starts at element 1 to skip the command name, and it stops at the element whose end
  // reaches the cursor, because that is the word being completed. $prev is set before the skip
  // check, so it always holds the last finished word. The final filter is a plain ordinal
  // StartsWith, so an empty $wordToComplete keeps every candidate.
  return fmt::format(
      "using namespace System.Management.Automation\n"
      "using namespace System.Management.Automation.Language\n"
      "\n"
      "Register-ArgumentCompleter -Native -CommandName {0} -ScriptBlock {{\n"
      "    param($wordToComplete, $commandAst, $cursorPosition)\n"
      "\n"
      "    $command = {1}\n"
      "    $skip = $false\n"
      "    $prev = ''\n"
      "    $elements = $commandAst.CommandElements\n"
      "    for ($i = 1; $i -lt $elements.Count; $i++) {{\n"
      "        $element = $elements[$i]\n"
      "        if ($element.Extent.EndOffset -ge $cursorPosition) {{ break }}\n"
      "        if ($element -isnot [StringConstantExpressionAst]) {{ break }}\n"
      "        $word = $element.Value\n"
      "        $prev = $word\n"
      "        if ($skip) {{ $skip = $false; continue }}\n"
      "        switch -Exact -CaseSensitive ($command) {{\n"
      "{2}"
      "        }}\n"
      "    }}\n"
      "\n"
      "    $completions = @()\n"
      "    switch -Exact -CaseSensitive ($command) {{\n"
      "{3}"
      "    }}\n"
      "    $completions | Where-Object {{ $_.CompletionText.StartsWith($wordToComplete, [System.StringComparison]::Ordinal) }}\n"
      "}}\n",
      ps_quote(name), ps_quote(nodes.front().id(";")), walk, offer);
}

}  // namespace morvel::cli::engine::completion
