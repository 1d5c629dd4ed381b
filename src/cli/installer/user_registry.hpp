#pragma once
// The installation's entries in the user's settings store (see
// platform/registry.hpp): the brollo home's "bin" folder in the user `PATH`
// value, and the uninstall entry that names the command removing morvel.
//
// The `PATH` value is searched and changed entry by entry (split at the
// separator, each entry compared whole and exactly): the folder is added in
// front unless an entry already is its text, and the first entry that is
// its text is removed. A second installation adds nothing, an uninstall
// takes away exactly what was added, and every other entry (empty ones
// included) stays as it was, in its place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "platform/registry.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::installer {

inline constexpr std::string_view ENVIRONMENT_KEY = "Environment";
inline constexpr std::string_view PATH_VALUE = "PATH";
inline constexpr std::string_view UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Morvel";
inline constexpr std::string_view DISPLAY_NAME = "Morvel: the Zarn toolchain installer";

// The user's store: STORE_FILE_NAME in the user's home folder.
Result<platform::registry::Store> user_store(const Process& process);

// The user `PATH` text ("" when there is none), or nothing when the value
// is not text and must not be changed (a warning says so).
Result<std::optional<std::string>> get_path_var(const Process& process);
// Nothing: no change. An empty text deletes the value, any other is stored.
Result<void> apply_new_path(const Process& process, const std::optional<std::string>& new_path);

// The new `PATH` text, or nothing when no change is needed.
std::optional<std::string> path_with_bin_added(std::string_view old_path, std::string_view bin);
std::optional<std::string> path_with_bin_removed(std::string_view old_path, std::string_view bin);

Result<void> add_bin_to_path(const Process& process);
// Writes the uninstall entry unless one already names an existing folder.
Result<void> write_uninstall_entry(const Process& process);
Result<void> write_display_version(const Process& process, std::string_view version);
// Whether the store can be read whole (a missing one can): what an uninstall
// checks before it removes anything.
Result<void> check_user_store_readable(const Process& process);
// The lock of the store's changes, for an uninstall to hold from before it
// removes anything to its end (the changes inside share it): a lock that
// cannot be taken stops the uninstall with nothing removed. A store that no
// installation changed (neither it nor its lock file is there) gets none, and
// nothing is made in the home folder.
Result<std::optional<platform::ReentrantFileLock>> lock_user_store(const Process& process);
// Removes the folder from `PATH` and the whole uninstall entry (from a store
// an installation changed: see lock_user_store).
Result<void> remove_path_and_uninstall_entry(const Process& process);

}  // namespace morvel::cli::installer
