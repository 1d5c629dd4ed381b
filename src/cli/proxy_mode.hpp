#pragma once
// Proxy mode: the program started under a tool's name (zezid, brollo, ...)
// runs that tool of the toolchain active for the current directory, with the
// same arguments, and ends with its exit code. A first argument "+name"
// chooses the toolchain and is not passed on.

#include <filesystem>
#include <string_view>

#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::proxy_mode {

// On POSIX the tool replaces this process once its environment is set, so
// a successful run does not return here; an error is returned for the entry
// point to report (exit code 1).
// (The entry point's dispatch declares it too, in cli/roles.hpp.)
Result<int> main(std::string_view arg0, const std::filesystem::path& current_dir, const Process& process);

}  // namespace morvel::cli::proxy_mode
