#pragma once
// The manager: what runs when the program is started as "morvel". It parses
// the command line, answers help, version and usage errors itself, adjusts
// the console filter and runs exactly one subcommand.

#include <filesystem>
#include <string>
#include <vector>

#include "cli/engine/error.hpp"
#include "cli/morvel_subcmd.hpp"
#include "errors/error.hpp"
#include "log/console.hpp"
#include "process/terminal.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::morvel_mode {

// The whole manager role; the exit code, or the error to report.
Result<int> main(const std::filesystem::path& current_dir, const Process& process,
                 const log::ConsoleFilterHandle& console_filter);

// Where a parse error is written and with which exit code the run ends:
// requests for help and version on standard output with 0; unknown
// arguments and subcommands, and the help shown for a missing subcommand, on
// standard output with 1; every other error on standard error with 1.
struct ParseErrorRoute {
  StreamKind stream;
  int exit_code;
  bool operator==(const ParseErrorRoute&) const = default;
};
ParseErrorRoute route(engine::ErrorKind kind);

// The command line a subcommand record stands for, "toolchain list".
std::string command_path(const MorvelSubcmd& subcmd);

// A handler's failure whose root cause is a closed pipe counts as success
// (exit code 0); for listings whose reader stopped reading early.
Result<int> ignore_broken_pipe(Result<int> result);

}  // namespace morvel::cli::morvel_mode
