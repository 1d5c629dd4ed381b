#include "cli/cli_error.hpp"

#include <fmt/format.h>

namespace morvel::cli {

std::string CliError::message() const {
  struct V {
    std::string operator()(const ce::NoExeName&) const { return "couldn't determine self executable name"; }
    std::string operator()(const ce::NotSelfInstalled& e) const {
      return fmt::format("morvel is not installed at '{}'", e.p.string());
    }
    std::string operator()(const ce::ReadDirError& e) const {
      return fmt::format("failure reading directory {}", e.p.string());
    }
    std::string operator()(const ce::WindowsUninstallMadness&) const { return "failure during windows uninstall"; }
  };
  return std::visit(V{}, kind);
}

std::vector<std::string> CliError::source_messages() const {
  if (const auto* e = as<ce::ReadDirError>()) return {e->source.message()};
  return {};
}

}  // namespace morvel::cli
