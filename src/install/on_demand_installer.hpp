#pragma once
// Lets the toolchain layer install official toolchains on demand (a proxy
// whose active toolchain is missing) and repair interrupted changes:
// registers the server install and the repair with it.

#include "install/install_lock.hpp"
#include "local/toolchain.hpp"

namespace morvel::install {

// Registers it when a download layer (dist::set_install_io) is in place.
void register_dist_installer();

// Registers the repair of a change a killed process left half done
// (InstallLock::recover_unless_running), so that whatever uses a toolchain
// meets it whole.
inline void register_change_repair() { local::set_change_repair(InstallLock::recover_unless_running); }

}  // namespace morvel::install
