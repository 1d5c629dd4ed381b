// Stand-ins for the role entries that are not built yet. Each entry moves to
// its own file when it is built, and its stand-in here is removed.
#include "cli/roles.hpp"

namespace morvel::cli {

Result<int> setup_mode::main(const std::filesystem::path&, const Process&, const log::ConsoleFilterHandle&) {
  return std::unexpected(Error::msg("the installer is not built yet"));
}

Result<int> self_update::complete_windows_uninstall(const Process&) {
  return std::unexpected(Error::msg("self-uninstallation is not built yet"));
}

}  // namespace morvel::cli
