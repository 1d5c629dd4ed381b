#pragma once
// `morvel self uninstall`: removes the toolchains, the morvel home, the
// installation's entries in the user's settings store, and the brollo home
// with the executable and its proxies.
//
// The running executable lives in the brollo home it removes, so the last
// step goes to a copy of it named "morvel-gc-<hex>" beside the brollo home.
// The copy is started holding a process descriptor of the uninstaller, waits
// on it until the uninstaller has ended, removes the brollo home and then its
// own file. From right after its creation until the clean-up process ends,
// the copy is held under a shared lock (the process inherits the locked
// descriptor); a copy nobody holds was left by a killed run, and the next
// uninstall or installation removes it when it is a copy of the running
// executable (see exe_copy.hpp).
//
// Neither home is removed when it leads to the root folder, a system folder,
// the user's home folder or a folder holding it (see home_guard.hpp), nor a
// morvel home that holds the brollo home; both are judged before anything is
// asked or removed. A home that is a symbolic link is removed as a link, and
// nothing is deleted through it: not the toolchains behind a linked morvel
// home or toolchains folder, not the files behind a linked bin folder.

#include "cli/installer/home_guard.hpp"
#include "cli/installer/setup_flow.hpp"
#include "config/cfg.hpp"
#include "errors/error.hpp"

namespace morvel::cli::installer {

// 0 when morvel was removed or the user declined.
Result<int> uninstall(config::Cfg& cfg, ModifyPath modify_path, Prompt prompt);

// Copies the installed executable beside the brollo home (`brollo`, as the
// guard located it) and starts the copy, which finishes the removal once this
// process has ended. Copies that earlier runs left there are removed first.
Result<void> delete_morvel_and_brollo_home(const HomeCheck& brollo);

// Removes the clean-up copies that an uninstall killed before its clean-up
// process could start left beside the brollo home `brollo`: regular files of
// this user named exactly as the copies are and holding the running
// executable's bytes (whole or cut short), and only those that no running
// uninstall or clean-up process holds. Never fails: problems are logged.
void remove_left_over_clean_up_copies(const std::filesystem::path& brollo);

// Whether the installation in the brollo home is still there for a self
// update to finish over: its executable "bin/morvel" is there and no
// uninstall of it is finishing (no clean-up copy beside the home that its
// clean-up process holds). An uninstall removes the executable last, in its
// clean-up process, which holds its copy from before the uninstaller ends
// until the home is gone; so a program that waited for its parent sees an
// uninstall that ran meanwhile whether or not it has finished.
Result<bool> still_installed(const Process& process);

}  // namespace morvel::cli::installer
