#pragma once
// Where the program keeps its data (the morvel home) and where the build tool
// keeps its own (the brollo home).

#include <filesystem>

#include "errors/error.hpp"
#include "process/process.hpp"

namespace morvel::config {

// MORVEL_HOME when set and not empty (a relative value is taken relative to
// `current_dir`), else ".morvel" in the user's home directory; "could not
// find morvel home dir" when there is none.
Result<std::filesystem::path> morvel_home(const Process& process, const std::filesystem::path& current_dir);
// The same rule with BROLLO_HOME and ".brollo" ("could not find brollo home dir").
Result<std::filesystem::path> brollo_home(const Process& process, const std::filesystem::path& current_dir);

}  // namespace morvel::config
