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
//   MORVEL_TEST_ONLY_VS_INSTALLER    the installer's exit code, then
//                                    optionally ',' and the words of what it
//                                    leaves installed whatever the code
//                                    ("1602,cl.exe"); unset: the installer
//                                    cannot be started
// Nothing is downloaded or started: the stand-in logs the request at DEBUG,
// adds what it installs to the locator, and answers with that exit code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/installer/setup_flow.hpp"
#include "errors/error.hpp"
#include "process/terminal.hpp"

namespace morvel::cli::installer {

// The build-tools locator: what the machine has installed. Installing
// changes its answers, so one locator serves a check, the installation and
// the check after it.
class BuildToolsLocator {
 public:
  explicit BuildToolsLocator(const Process& process);
  // Whether cl.exe is found for the host.
  bool find_cl() const;
  // Whether a Visual Studio of version 14 to 18 is installed; a version set
  // by VisualStudioVersion must be one of them.
  bool vs_installed() const;
  // The stand-in installer's work: the words now count as installed.
  void add(std::vector<std::string> words);

 private:
  bool has(std::string_view word) const;

  const Process& m_process;
  std::vector<std::string> m_installed;
};

enum class VsInstallPlan { Automatic, Manual };
// What the step tells the flow.
enum class Prerequisite { Continue, Stop };

// Nothing to do, or how the tools would be installed.
std::optional<VsInstallPlan> do_msvc_check(const InstallOptions& options, const BuildToolsLocator& locator,
                                           const Process& process);
// Whether a folder of LIB holds "kernel32.lib".
bool has_windows_sdk_libs(const Process& process);
// "\nPress the Enter key to continue.\n", then one line of input.
Result<void> wait_for_enter_key(const Process& process);
Result<Prerequisite> maybe_install_msvc(const ColorableTerminal& out, Prompt prompt, Quiet quiet,
                                        const InstallOptions& options, const Process& process);

}  // namespace morvel::cli::installer
