/*
 * Builds a toolchain name followed by its status marker, wrapped in the marker style's codes.
 */
#include "cli/commands/output.hpp"

#include "cli/commands/styles.hpp"

namespace morvel::cli::commands {

std::string marked_name(std::string_view name, bool active, bool is_default) {
  std::string_view marker;
  if (active && is_default) marker = " (active, default)";
  else if (active) marker = " (active)";
  else if (is_default) marker = " (default)";
  std::string line(name);
  line += MARKER_STYLE.render();
  line += marker;
  // The reset is appended even when the marker is empty, so every line ends alike.
  line += engine::RESET;
  return line;
}

}  // namespace morvel::cli::commands
