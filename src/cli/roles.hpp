#pragma once
// The entries of the four roles the executable plays, chosen by its name.
// Each returns the process exit code or the error to report.

#include <filesystem>
#include <string_view>

#include "errors/error.hpp"
#include "log/console.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli {

namespace morvel_mode {
// The manager ("morvel").
Result<int> main(const std::filesystem::path& current_dir, const Process& process,
                 const log::ConsoleFilterHandle& console_filter);
}

namespace installer {
// The installer ("morvel-init…", "morvel-setup…").
Result<int> main(const std::filesystem::path& current_dir, const Process& process,
                 const log::ConsoleFilterHandle& console_filter);
// The last stage of self-uninstallation ("morvel-gc-…").
Result<int> complete_windows_uninstall(const Process& process);
}

namespace proxy_mode {
// A proxy for the tool `name` of the active toolchain.
Result<int> main(std::string_view name, const std::filesystem::path& current_dir, const Process& process);
}

}  // namespace morvel::cli
