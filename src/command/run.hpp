#pragma once
// Running a tool for the user: the last step of proxy mode and of the
// manager's run command.

#include <string>
#include <string_view>
#include <vector>

#include "command/command.hpp"
#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::command {

// Appends `args` to the command and runs it with the standard streams
// inherited, giving the tool's exit code. On POSIX the tool replaces the
// running process once its environment is set, so on success this never
// returns: the tool's output and exit code are the process's own. A tool that
// cannot be started is MorvelError RunningCommand ("command failed: '{arg0}'")
// over the I/O error.
Result<int> run_command_for_dir(Command cmd, std::string_view arg0, const std::vector<std::string>& args,
                                const Process& process);

}  // namespace morvel::command
