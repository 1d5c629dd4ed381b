#pragma once
// Temporary stand-in: the removal of a left-over installer copy is being
// built in cli/self_update_cleanup.{hpp,cpp}; this declaration mirrors it
// and goes away when it lands.

#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::self_update {

Result<void> cleanup_self_updater(const Process& process);

}  // namespace morvel::cli::self_update
