#pragma once
// Whether a toolchain built for one target can run on the host.

#include <string>

#include "errors/error.hpp"
#include "toolchain/target_tuple.hpp"

namespace morvel::config {

// Whether a toolchain is installed even when its target cannot run here.
enum class ForceNonHost { No, Yes };

// Success when forced, when the tuples are equal, or when both are Windows
// ("pc-windows") tuples of the same architecture (the environment may
// differ: a windows-gnu host runs windows-msvc toolchains). Otherwise
// MorvelError ToolchainIncompatible with `toolchain` and the target; a tuple
// that does not parse is "Unable to parse target tuple: {}".
Result<void> check_target_runs_on_host(const toolchain::TargetTuple& host, std::string toolchain,
                                       const toolchain::TargetTuple& target, ForceNonHost force);

}  // namespace morvel::config
