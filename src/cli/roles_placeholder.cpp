// Stand-ins for the role entries that are not built yet. Each entry moves to
// its own file when it is built, and its stand-in here is removed.
#include "cli/roles.hpp"
#include "process/process.hpp"

namespace morvel::cli {

Result<int> self_update::complete_windows_uninstall(const Process&) {
  return std::unexpected(Error::msg("self-uninstallation is not built yet"));
}

}  // namespace morvel::cli
