#pragma once
// Lets the toolchain layer install official toolchains on demand (a proxy
// whose active toolchain is missing) and repair interrupted changes:
// registers the server install and the repair with it.

namespace morvel::install {

// Registers it when a download layer (dist::set_install_io) is in place.
void register_dist_installer();

// Registers the repair of a change a killed process left half done
// (InstallLock::recover_unless_running), so that whatever uses a toolchain
// meets it whole.
void register_change_repair();

}  // namespace morvel::install
