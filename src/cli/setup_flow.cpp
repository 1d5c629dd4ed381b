/*
 * Defines self_update::install, which ignores its arguments and always returns an error result.
 */
#include "cli/setup_flow.hpp"

#include "process/process.hpp"

namespace morvel::cli::self_update {

Result<int> install(const std::filesystem::path&, Prompt, Quiet, InstallOptions, const Process&) {
  return std::unexpected(Error::msg("the installer is not built yet"));
}

}  // namespace morvel::cli::self_update
