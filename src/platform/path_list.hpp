#pragma once
// Path-list variables (PATH, LD_LIBRARY_PATH) in the platform's own syntax:
// entries separated by ':' on POSIX. An entry that holds the separator
// cannot be written back into a list.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::platform {

// The entries of a list in order; an empty text has none. Empty entries in
// a longer list are kept (they stand for the current directory).
std::vector<std::filesystem::path> split_path_list(std::string_view text);

// The list text, or nothing when an entry cannot be written in the syntax.
std::optional<std::string> join_path_list(const std::vector<std::filesystem::path>& entries);

}  // namespace morvel::platform
