#pragma once
// The names under which the executable runs as a proxy for a toolchain tool,
// in the order role dispatch, proxy creation and self-uninstall walk them.

#include <array>
#include <string_view>

namespace morvel {

inline constexpr std::array<std::string_view, 10> PROXY_TOOLS = {
    "zezid", "revoved", "brollo", "zarn-lldb", "zarn-gdb",
    "zarn-gdbgui", "tolsk", "brollo-snarp", "snarp-driver", "brollo-ivrik",
};

// Tools a user may have installed on their own before morvel managed them
// (also called the adoptable tools).
inline constexpr std::array<std::string_view, 3> EXTRA_PROXY_TOOLS = {
    "zarn-analyzer", "vediviz", "brollo-fmt",
};

}  // namespace morvel
