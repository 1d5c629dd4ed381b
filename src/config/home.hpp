#pragma once
// Where the program keeps its data (the morvel home) and where the build tool
// keeps its own (the brollo home).

#include <filesystem>

#include "errors/error.hpp"
#include "process/process.hpp"

namespace morvel::config {

// MORVEL_HOME when set and not empty (a relative value is taken relative to
// the process's working directory), else ".morvel" in the user's home
// directory; "could not find morvel home dir" when there is none. The working
// directory is only asked for when a relative value needs it: a proxied tool
// call looks the homes up several times.
Result<std::filesystem::path> morvel_home(const Process& process);
// The same rule with BROLLO_HOME and ".brollo": "failed to determine brollo
// home" over the lookup's error ("could not find brollo home dir"), as every
// user of the brollo home reports it.
Result<std::filesystem::path> brollo_home(const Process& process);

}  // namespace morvel::config
