#pragma once
// The shells a completion script can be generated for.

#include <string_view>
#include <utility>
#include <vector>

#include "cli/engine/value_parser.hpp"

namespace morvel::cli::engine {

enum class Shell { Bash, Elvish, Fish, PowerShell, Zsh };

inline constexpr std::pair<std::string_view, Shell> SHELLS[] = {
    {"bash", Shell::Bash}, {"elvish", Shell::Elvish}, {"fish", Shell::Fish},
    {"powershell", Shell::PowerShell}, {"zsh", Shell::Zsh},
};

// The shell's name as its value is written: "bash", "powershell", ...
std::string_view to_string(Shell shell);
// Accepts exactly the names above.
ValueParser shell_value_parser();

}  // namespace morvel::cli::engine
