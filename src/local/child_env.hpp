#pragma once
// The environment a toolchain's tool is started with. A tool that starts
// another tool must reach the proxies again (the brollo home's "bin" folder
// goes first in PATH) and the proxies must know which toolchain is meant and
// how deep the nesting is. Every value is computed from this process's own
// environment, so applying the changes twice to one command changes nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.hpp"
#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::local {

// What the child environment needs to know about a toolchain.
struct ToolchainEnv {
  std::filesystem::path toolchain_dir;
  std::string name;                  // the toolchain's name as text
  std::filesystem::path morvel_home;
};

// Sets the path-list variable `name` on the command: the process's value with
// `front` put before it (in order; entries already present stay where they
// are) and `behind` after it unless already present. When the result cannot
// be written as a list the variable is left as inherited.
void insert_path_var(const Process& process, std::string_view name, const std::vector<std::filesystem::path>& front,
                     const std::optional<std::filesystem::path>& behind, command::Command& cmd);

// LD_LIBRARY_PATH and PATH (see MORVEL_WINDOWS_PATH_ADD_BIN for where the
// toolchain's "bin" folder goes).
void set_ldpath(const Process& process, const std::filesystem::path& toolchain_dir, command::Command& cmd);

// set_ldpath, then BROLLO_HOME, ZARN_RECURSION_COUNT (plus one), MORVEL_TOOLCHAIN
// and MORVEL_HOME, in this order.
void set_env(const Process& process, const ToolchainEnv& tc, command::Command& cmd);

// ZARN_RECURSION_COUNT as the child environment reads it: a signed 32-bit
// number with an optional sign; anything else counts as 0.
std::int32_t recursion_count_signed(const Process& process);
// ZARN_RECURSION_COUNT as the tool lookup and the start-up guard read it: an
// unsigned 32-bit number with an optional '+'; anything else counts as 0.
std::uint32_t recursion_count_unsigned(const Process& process);

// Whether two paths name the same entry when compared component by
// component (a trailing separator or a doubled one makes no difference).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace morvel::local
