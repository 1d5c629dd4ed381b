#pragma once
// `morvel self uninstall`: removes the toolchains, the morvel home, the
// installation's entries in the user's settings store, and the brollo home
// with the executable and its proxies.
//
// The running executable lives in the brollo home it removes, so the last
// step goes to a copy of it named "morvel-gc-<hex>" beside the brollo home.
// The copy is started holding a process descriptor of the uninstaller, waits
// on it until the uninstaller has ended, removes the brollo home and then its
// own file.
//
// Neither home is removed when it is the root folder, a system folder, the
// user's home folder or a folder holding it (see home_guard.hpp); a home that
// is a symbolic link is removed as a link, and nothing is deleted through it.

#include "cli/installer/setup_flow.hpp"
#include "config/cfg.hpp"
#include "errors/error.hpp"

namespace morvel::cli::installer {

// 0 when morvel was removed or the user declined.
Result<int> uninstall(config::Cfg& cfg, ModifyPath modify_path, Prompt prompt);

// Copies the installed executable beside the brollo home and starts the
// copy, which finishes the removal once this process has ended.
Result<void> delete_morvel_and_brollo_home(const Process& process);

}  // namespace morvel::cli::installer
