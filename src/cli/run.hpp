#pragma once
// The spine of the program: start-up, logging, the optional timing trace,
// the role chosen by the program name, and the exit code.

#include <string>

#include "errors/error.hpp"
#include "log/console.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli {

// The whole program. Ends the process itself (never returns): with the
// role's exit code, or 1 after reporting an error.
int run_main(int argc, char** argv);

// Installs the console logger, then runs `run_morvel` inside the span
// "run_morvel".
Result<int> run_with_logging(const Process& process);
// Opens the timing trace when MORVEL_TRACE_DIR asks for it, runs
// `run_morvel_inner` inside the span "run_morvel_inner", closes the trace.
Result<int> run_morvel(const Process& process, const log::ConsoleFilterHandle& console_filter);
// Recursion guard, working directory, own path, then the role by name.
Result<int> run_morvel_inner(const Process& process, const log::ConsoleFilterHandle& console_filter);

enum class Role { Manager, Installer, UninstallFinisher, Proxy, Unknown };
// The role for a program name: exact "morvel", a name beginning with
// "morvel-setup" or "morvel-init", one beginning with "morvel-gc-", one of
// the proxy names; all compared exactly, letter case included.
Role role_for(std::string_view name);

// "unknown proxy name: 'x'; valid proxy names are 'zezid', …"
std::string unknown_proxy_name_message(std::string_view name);

// Children get the count plus one; a run that sees more than this stops.
inline constexpr std::uint32_t MAX_RECURSION_COUNT = 20;

}  // namespace morvel::cli
