#pragma once
// The build-tools prerequisite of msvc hosts: whether the C++ build tools
// seem to be missing, the texts that explain it, and the offer to run the
// Visual Studio installer for them.
//
// The build-tools locator and the Visual Studio installer are Windows
// programs. On this platform both are stand-ins that tests drive through
// the environment, so that every question and message of the step runs:
//   MORVEL_TEST_ONLY_BUILD_TOOLS     words separated by ',': "cl.exe" (the
//                                    compiler is found), "vs-14" ... "vs-18"
//                                    (that Visual Studio is installed);
//                                    unset: nothing is found
//   MORVEL_TEST_ONLY_VS_INSTALLER    the installer's exit code; unset: the
//                                    installer cannot be started
// Nothing is downloaded or started: the stand-in logs the request at DEBUG
// and answers with that exit code.

#include <optional>

#include "cli/setup_flow.hpp"
#include "errors/error.hpp"
#include "process/terminal.hpp"

namespace morvel::cli::self_update {

enum class VsInstallPlan { Automatic, Manual };
// What the step tells the flow.
enum class Prerequisite { Continue, Stop };

// Nothing to do, or how the tools would be installed.
std::optional<VsInstallPlan> do_msvc_check(const InstallOptions& options, const Process& process);
// Whether a folder of LIB holds "kernel32.lib".
bool has_windows_sdk_libs(const Process& process);
// "\nPress the Enter key to continue.\n", then one line of input.
Result<void> wait_for_enter_key(const Process& process);
Result<Prerequisite> maybe_install_msvc(const ColorableTerminal& out, Prompt prompt, Quiet quiet,
                                        const InstallOptions& options, const Process& process);

}  // namespace morvel::cli::self_update
