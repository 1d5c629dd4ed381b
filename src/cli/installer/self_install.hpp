#pragma once
// The executable and its proxies in the brollo home's "bin" folder: the
// running program copied in as "morvel", and every tool name made a link to
// it, so that typing a tool's name runs morvel as that tool's proxy.
//
// The executable is written whole or not at all: a temporary file in the
// bin folder receives the copy, is flushed and made executable, then renamed
// over "morvel". A running "morvel" keeps running from its old file, and a
// kill at any moment leaves the old or the new executable, never a part. The
// temporary file is held until it is in place (see exe_copy.hpp), so an
// installation beside this one leaves it.
//
// Proxies are symbolic links (relative, "morvel"), or hard links when
// MORVEL_HARDLINK_PROXIES is set or a symbolic link does not work; never
// copies. A program of the user's own under one of the adoptable names
// (EXTRA_PROXY_TOOLS) is never replaced. A proxy that another installation
// makes while this one links it is taken as made.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "config/change_lock.hpp"
#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::installer {

// The executable's file name in the bin folder.
std::string morvel_exe_name();

// Copies the running executable to "bin/morvel" and installs the proxies.
Result<void> install_bins(const Process& process);

enum class ProxyLinks { SymbolicOrHard, HardOnly };
// Creates or refreshes the proxies; MORVEL_HARDLINK_PROXIES (not empty)
// asks for hard links only.
Result<void> install_proxies(const Process& process);
Result<void> install_proxies_with_opts(const Process& process,
                                       ProxyLinks links);

// Replace whatever is at `dest` (best effort) with a link to `src`.
Result<void> link_proxy_hard(const std::filesystem::path& src, const std::filesystem::path& dest);
// A symbolic link (relative when both share a folder), else a hard link.
Result<void> link_proxy_symbolic_or_hard(const std::filesystem::path& src, const std::filesystem::path& dest);

// Holds the morvel home's change lock as a change does, so that a self
// uninstall that comes now waits until the installation (or update) that
// made its home is done. A home gone, as an uninstall that ran meanwhile
// left it, is the error "morvel was uninstalled by another command while it
// was being <done>: nothing is installed"; nothing is made again.
Result<config::ChangeLock> hold_installation(const Process& process, std::string_view done);

// The brollo home as the installer's texts show it: "$HOME/.brollo" for the
// default one, else its path.
Result<std::string> brollo_home_for_display(const Process& process);

}  // namespace morvel::cli::installer

namespace morvel::cli::installer {

// The variable in which a process that starts `--self-replace` names the
// process descriptor of itself it hands down.
inline constexpr std::string_view PARENT_FD_VAR = "MORVEL_PARENT_PROCESS_FD";

// Starts `program` (an installer executable) with `args` as a child that
// outlives this process and can wait for its end (see
// platform/parent_process.hpp); returns the child's process id. `keep` are
// descriptors the child inherits.
Result<int> start_with_parent_descriptor(const std::filesystem::path& program, std::vector<std::string> args,
                                         std::initializer_list<int> keep = {});

// Returns once the process that started this one has ended, waiting on the
// descriptor it handed down in PARENT_FD_VAR. Without one there is nothing
// safe to wait on (a process id may already name another process), which is
// an error.
Result<void> wait_for_parent(const Process& process);

}  // namespace morvel::cli::installer
