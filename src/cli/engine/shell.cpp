/*
 * Both directions of the Shell mapping read the SHELLS table, so printed names and accepted names
 * are the same.
 */
#include "cli/engine/shell.hpp"

namespace morvel::cli::engine {

std::string_view to_string(Shell shell) {
  for (const auto& [name, value] : SHELLS)
    if (value == shell) return name;
  return "";
}

ValueParser shell_value_parser() {
  std::vector<std::pair<std::string, Shell>> table;
  for (const auto& [name, value] : SHELLS) table.emplace_back(std::string(name), value);
  return ValueParser::enumerated<Shell>(std::move(table));
}

}  // namespace morvel::cli::engine
