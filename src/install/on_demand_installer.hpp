#pragma once
// Lets the toolchain layer install official toolchains on demand (a proxy
// whose active toolchain is missing): registers the server install with it.

namespace morvel::install {

// Registers it when a download layer (dist::set_install_io) is in place.
void register_dist_installer();

}  // namespace morvel::install
