#pragma once
// Removal of the installer copy that a self update leaves in the brollo
// home. The proxies run it first, so the copy goes away on the next tool run.

#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::installer {

// Deletes "bin/morvel-init" in the brollo home when it is there.
Result<void> cleanup_self_updater(const Process& process);

}  // namespace morvel::cli::installer
