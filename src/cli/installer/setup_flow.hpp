#pragma once
// The installer proper: checks, the welcome text and menu, and the steps
// that install morvel and a first toolchain.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "toolchain/desc.hpp"
#include "toolchain/names.hpp"
#include "toolchain/profile.hpp"

namespace morvel {
class Process;
}
namespace morvel::config {
class Cfg;
}

namespace morvel::cli::installer {

// What the user asked the installer for; the customise dialogue changes the
// host, the toolchain, the profile and whether `PATH` is modified.
struct InstallOptions {
  std::optional<std::string> default_host_tuple;  // absent: the detected host
  // Absent: not given ("stable"); holding no description: "none".
  std::optional<toolchain::MaybeOfficialToolchainName> default_toolchain;
  toolchain::Profile profile = toolchain::Profile::Default;
  bool no_modify_path = false;
  bool no_update_toolchain = false;
  std::vector<std::string> components;
  std::vector<std::string> targets;
};

enum class Prompt { Ask, Skip };
enum class Quiet { No, Yes };
// Whether the user `PATH` and the uninstall entry are written (or removed).
enum class ModifyPath { Yes, No };

// Stores the profile and the default host in the settings and chooses the
// toolchain to install and make the default: the one asked for, else the
// configured default (nothing for a linked one), else "stable"; nothing for
// "none" or when toolchains are to be left alone.
Result<std::optional<toolchain::ToolchainDesc>> install_default_toolchain(InstallOptions& options, config::Cfg& cfg);

// Runs the installation; the exit code (0 after an installation, a cancel
// or a stop; 1 after a reported failure of the installation steps) or the
// error that ends the run.
Result<int> install(const std::filesystem::path& current_dir, Prompt prompt, Quiet quiet, InstallOptions options,
                    const Process& process);

}  // namespace morvel::cli::installer
