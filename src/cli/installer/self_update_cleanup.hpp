#pragma once
// Removal of the installer copy that a self update leaves in the brollo
// home. The proxies run it first, so the copy goes away on the next tool run.

#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::installer {

// Deletes "bin/morvel-init" in the brollo home when it is there and left
// over: a self update under way holds it (see self_update.hpp), and an empty
// one may be a self update's in the moment before its hold, so both stay.
Result<void> cleanup_self_updater(const Process& process);

}  // namespace morvel::cli::installer
