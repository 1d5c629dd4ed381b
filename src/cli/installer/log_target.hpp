#pragma once
// The target of the log events of the installer, self update and self
// uninstall: one name for all of them, as users filter on it.

#include <string_view>

namespace morvel::cli::installer {

inline constexpr std::string_view LOG_TARGET = "morvel::cli::self_update";

}  // namespace morvel::cli::installer
