// The bash script: a function `_<name>` registered with `complete -F`.
//
// It walks COMP_WORDS up to the word being completed, following subcommand
// names and aliases (`cmd` holds the path reached, "morvel__toolchain"),
// skipping the value after an option that takes one and counting the free
// words (`npos`). Then it offers, for the command reached: the values of the
// option just typed, the options when the word starts with '-', else the
// subcommands and the values of the next positional. Candidates go through
// `compgen ... -- "$cur"` into COMPREPLY with mapfile, so nothing typed is
// expanded, split or run; every word the script offers is single-quoted.

#include <fmt/format.h>

#include "cli/engine/completion.hpp"

namespace morvel::cli::engine::completion {

namespace {

std::string patterns(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : "|") + sh_quote(w);
  return out;
}

// The statement that offers what a value of this kind may be.
std::string offer_value(const std::vector<std::string>& values, ValueHint hint, std::string_view fn) {
  if (!values.empty()) return fmt::format("{}_words {}", fn, sh_quote(joined(values)));
  switch (hint) {
    case ValueHint::AnyPath:
    case ValueHint::FilePath: return fmt::format("{}_files -f", fn);
    case ValueHint::DirPath: return fmt::format("{}_files -d", fn);
    case ValueHint::ExecutablePath:
    case ValueHint::CommandName:
    case ValueHint::CommandWithArguments: return fmt::format("{}_files -c", fn);
    default: return ":";
  }
}

}  // namespace

std::string bash(const std::vector<Node>& nodes, std::string_view name) {
  std::string fn = "_" + std::string(name);
  for (char& c : fn)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  std::string out;
  out += fmt::format(
      "{0}_words() {{\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$1\" -- \"${{cur}}\")\n"
      "}}\n"
      "{0}_files() {{\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    mapfile -t COMPREPLY < <(compgen \"$1\" -- \"${{cur}}\")\n"
      "}}\n"
      "{0}() {{\n"
      "    local i word cur prev cmd={1} npos=0 skip=0\n"
      "    COMPREPLY=()\n"
      "    cur=\"${{COMP_WORDS[COMP_CWORD]}}\"\n"
      "    prev=\"\"\n"
      "    if (( COMP_CWORD > 0 )); then prev=\"${{COMP_WORDS[COMP_CWORD-1]}}\"; fi\n"
      "    for (( i=1; i<COMP_CWORD; i++ )); do\n"
      "        word=\"${{COMP_WORDS[i]}}\"\n"
      "        if (( skip )); then skip=0; continue; fi\n"
      "        case \"${{cmd}}\" in\n",
      fn, sh_quote(nodes.front().id()));
  for (const auto& node : nodes) {
    std::string cases;
    for (const auto& sub : node.subcommands) {
      std::vector<std::string> names{sub.name};
      names.insert(names.end(), sub.aliases.begin(), sub.aliases.end());
      cases += fmt::format("                    {}) cmd={}; npos=0; continue ;;\n", patterns(names),
                           sh_quote(nodes[sub.node].id()));
    }
    std::vector<std::string> valued;
    for (const auto& o : node.options)
      if (o.takes_value) valued.insert(valued.end(), o.flags.begin(), o.flags.end());
    if (!valued.empty()) cases += fmt::format("                    {}) skip=1; continue ;;\n", patterns(valued));
    if (cases.empty()) continue;
    out += fmt::format("            {})\n                case \"${{word}}\" in\n{}                esac ;;\n",
                       sh_quote(node.id()), cases);
  }
  out +=
      "        esac\n"
      "        case \"${word}\" in\n"
      "            -*) ;;\n"
      "            *) npos=$((npos+1)) ;;\n"
      "        esac\n"
      "    done\n"
      "    case \"${cmd}\" in\n";
  for (const auto& node : nodes) {
    out += fmt::format("        {})\n", sh_quote(node.id()));
    std::string value_cases;
    for (const auto& o : node.options)
      if (o.takes_value)
        value_cases += fmt::format("                {}) {}; return 0 ;;\n", patterns(o.flags),
                                   offer_value(o.values, o.hint, fn));
    if (!value_cases.empty()) out += fmt::format("            case \"${{prev}}\" in\n{}            esac\n", value_cases);
    std::vector<std::string> flags;
    for (const auto& o : node.options) flags.insert(flags.end(), o.flags.begin(), o.flags.end());
    out += fmt::format("            if [[ \"${{cur}}\" == -* ]]; then {}_words {}; return 0; fi\n", fn,
                       sh_quote(joined(flags)));
    std::vector<std::string> subs;
    for (const auto& s : node.subcommands) subs.push_back(s.name);
    std::string pos_cases;
    for (std::size_t i = 0; i < node.positionals.size(); ++i) {
      const auto& p = node.positionals[i];
      std::string pattern = p.multiple ? "*" : std::to_string(i);
      if (!p.values.empty() && subs.empty()) {
        pos_cases += fmt::format("                {}) {}; return 0 ;;\n", pattern, offer_value(p.values, p.hint, fn));
      } else if (!p.values.empty()) {
        std::vector<std::string> all = subs;
        all.insert(all.end(), p.values.begin(), p.values.end());
        pos_cases += fmt::format("                {}) {}_words {}; return 0 ;;\n", pattern, fn, sh_quote(joined(all)));
      } else if (subs.empty()) {
        pos_cases += fmt::format("                {}) {}; return 0 ;;\n", pattern, offer_value({}, p.hint, fn));
      }
    }
    if (!pos_cases.empty()) out += fmt::format("            case \"${{npos}}\" in\n{}            esac\n", pos_cases);
    out += fmt::format("            {}_words {}\n            ;;\n", fn, sh_quote(joined(subs)));
  }
  out += fmt::format(
      "    esac\n"
      "}}\n"
      "\n"
      "complete -F {} {}\n",
      fn, sh_quote(name));
  return out;
}

}  // namespace morvel::cli::engine::completion
