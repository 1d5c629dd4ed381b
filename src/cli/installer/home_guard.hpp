#pragma once
// The check made before a home folder is deleted whole. A home comes from an
// environment variable, and a mistyped one (MORVEL_HOME=$HOME, BROLLO_HOME=/)
// would otherwise take the user's files or the system with it. A home that is
// a symbolic link is removed as a link, so what it points to is never at
// stake; for any other home the folder itself is judged, with the links on
// its way resolved.

#include <filesystem>
#include <optional>
#include <string_view>

#include "errors/error.hpp"

namespace morvel::cli::installer {

// Whether a symbolic link stands at the home's own name.
enum class HomeKind { Folder, Link };

struct HomeCheck {
  HomeKind kind;
  // Where the home is, with the links before its last name resolved.
  std::filesystem::path location;
};

// Refuses (naming `variable`, "MORVEL_HOME" or "BROLLO_HOME") a home that is
// the root folder, a folder directly in the root or in /usr, /var or /etc,
// the user's home folder `user_home`, or a folder that holds it.
Result<HomeCheck> check_home_removable(std::string_view variable, const std::filesystem::path& home,
                                       const std::optional<std::filesystem::path>& user_home);

}  // namespace morvel::cli::installer
