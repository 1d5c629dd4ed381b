#pragma once
// Questions about one directory entry that need the operating system's own
// view of links.

#include <expected>
#include <filesystem>

#include <system_error>

namespace morvel::platform {

// Whether `dir/name` leads to an existing file or directory, links followed.
// A missing folder is a plain "no", any other failure to open it an error; an entry that cannot be opened (missing,
// a dangling link, no permission) is "no". Nothing is ever created.
std::expected<bool, std::error_code> entry_resolves(const std::filesystem::path& dir, const std::filesystem::path& name);

// Whether the entry itself (not what it points to) is a symbolic link.
bool is_link(const std::filesystem::path& path);

// Whether the system takes `path` whole in one call; a longer one can only be
// reached through directory handles (see fs::open_directory_handle).
bool fits_path_limit(const std::filesystem::path& path);

}  // namespace morvel::platform
