#include "cli/standin/self_update_cleanup.hpp"

namespace morvel::cli::self_update {

// Nothing to remove until the real clean-up lands.
Result<void> cleanup_self_updater(const Process&) { return {}; }

}  // namespace morvel::cli::self_update
