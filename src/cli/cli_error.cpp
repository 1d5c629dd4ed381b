/*
 * Renders a CliError as text: message() visits the held kind for its one line, adding the path
 * where the kind has one, and source_messages() gives the I/O cause separately, only for
 * ReadDirError.
 */
#include "cli/cli_error.hpp"

#include <fmt/format.h>

namespace morvel::cli {

std::string CliError::message() const {
  struct V {
    std::string operator()(const cli_error::NoExeName&) const { return "couldn't determine self executable name"; }
    std::string operator()(const cli_error::NotSelfInstalled& e) const {
      return fmt::format("morvel is not installed at '{}'", e.path.string());
    }
    std::string operator()(const cli_error::ReadDirError& e) const {
      return fmt::format("failure reading directory {}", e.path.string());
    }
    std::string operator()(const cli_error::WindowsUninstallFailed&) const { return "failure during windows uninstall"; }
  };
  // A new kind added to CliError without an overload here fails to compile.
  return std::visit(V{}, kind);
}

std::vector<std::string> CliError::source_messages() const {
  if (const auto* e = as<cli_error::ReadDirError>()) return {e->source.message()};
  return {};
}

}  // namespace morvel::cli
