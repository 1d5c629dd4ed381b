#pragma once
// `morvel completions`: the completion script of the manager, generated from
// its own command tree, or a short loader for brollo's own script.

#include "cli/engine/shell.hpp"
#include "cli/enum_values.hpp"
#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::morvel_mode {

// Writes the script for `shell` and `command` to standard output; exit code 0.
Result<int> output_completion_script(engine::Shell shell, CompletionCommand command, const Process& process);

// The text that command writes, or the error for a shell brollo has no
// loader for.
Result<std::string> completion_script(engine::Shell shell, CompletionCommand command);

}  // namespace morvel::cli::morvel_mode
