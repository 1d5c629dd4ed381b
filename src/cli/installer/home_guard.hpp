#pragma once
// The check made before a home folder is deleted whole. A home comes from an
// environment variable, and a mistyped one (MORVEL_HOME=$HOME, BROLLO_HOME=/)
// would otherwise take the user's files or the system with it.
//
// A home is judged by what it resolves to, never by how it is spelled: every
// link followed, trailing separators, "." and ".." taken as the system takes
// them, and folders compared by their device and inode. Whatever spelling
// reaches the user's home, a folder holding it, the root or a system folder,
// the home is refused.
//
// What is then removed is the home's own entry (`HomeCheck::location`): its
// parent with every link resolved, joined with its last name. A home that is
// a symbolic link is removed as a link, so nothing is ever removed through it.

#include <filesystem>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "process/process.hpp"

namespace morvel::cli::installer {

// Whether a symbolic link stands at the home's own entry.
enum class HomeKind { Folder, Link };

struct HomeCheck {
  HomeKind kind;
  // The home's own entry: no link on the way to it, no trailing separator,
  // and a last name that is neither "." nor "..". For a linked home, the
  // link itself.
  std::filesystem::path location;
  // Where the home leads, every link followed: the location itself for a
  // folder.
  std::filesystem::path target;
};

// Where `home` stands (a relative path taken from the working directory),
// without judging it. Trailing separators and "." names are dropped first, so
// that "link/", "link//" and "link/." name the link; a path ending in ".."
// names the folder the system reaches, which is never a link. A path that
// cannot be resolved (a link loop, an unreadable folder) is an error.
Result<HomeCheck> locate_home(const std::filesystem::path& home);

// Whether `inner` is `outer` or lies below it, judged by where both lead
// (device and inode where they exist).
bool resolves_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

// The folders that hold the user's files: HOME, and the home the user
// database records for the account (they differ when HOME is set elsewhere).
std::vector<std::filesystem::path> user_homes(const Process& process);

// Refuses (naming `variable`, "MORVEL_HOME" or "BROLLO_HOME") a home whose
// entry or target is the root folder or a folder directly in the root or in
// /usr, /var or /etc, and a home that leads to one of `user_homes` or a
// folder that holds one (each taken as written and as resolved).
Result<HomeCheck> check_home_removable(std::string_view variable, const std::filesystem::path& home,
                                       const std::vector<std::filesystem::path>& user_homes);

struct Homes {
  std::filesystem::path brollo;
  HomeCheck brollo_check;
  HomeCheck morvel_check;
};

// The morvel home (from MORVEL_HOME or its default) and the brollo home
// `brollo`, each judged as above, and a morvel home that holds the brollo
// home's entry or its bin folder refused too: the uninstall's last step
// copies the executable out of that folder. Judged before anything is
// asked, written or removed, a refusal leaves everything as it was: the
// installer judges the homes the same way, so that it never sets up a home
// the uninstall would refuse.
Result<Homes> homes_to_remove(const Process& process, const std::filesystem::path& brollo);

}  // namespace morvel::cli::installer
