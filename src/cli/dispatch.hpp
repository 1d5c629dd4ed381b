#pragma once
// Which handler a parsed manager command line runs, and what the run does
// with its result.

#include "cli/morvel_subcmd.hpp"
#include "config/cfg.hpp"
#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::morvel_mode {

// Runs the handler of `subcmd`; its exit code, or the error that ends the run.
Result<int> dispatch(const MorvelSubcmd& subcmd, config::Cfg& cfg, const Process& process);
// The listings, which end quietly when their reader goes away.
bool filters_broken_pipe(const MorvelSubcmd& subcmd);
// Whether a success is followed by the warning about an empty installation.
bool checks_empty_installation(const MorvelSubcmd& subcmd);

}  // namespace morvel::cli::morvel_mode
