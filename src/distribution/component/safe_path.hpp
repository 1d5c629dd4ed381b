#pragma once
// Checks on the names that component records, package lists and archive
// entries put into file-system paths. They come from outside (the server's
// archives, files in the toolchain directory) and must never make a change
// land outside the directory they are meant for.

#include <filesystem>
#include <string_view>

#include "errors/error.hpp"

namespace morvel::dist::component {

// A path relative to an install prefix that stays inside it: not empty, no
// root or drive prefix, and made of plain names only (no "." or "..").
// A trailing separator is allowed.
Result<void> check_relative_path(const std::filesystem::path& rel);

// `check_relative_path`, and no directory on the way from `base` to the last
// element of `rel` is a symbolic link: following one could lead anywhere.
// (The last element itself may be a link; it is handled as the link.)
Result<void> check_path_below(const std::filesystem::path& base, const std::filesystem::path& rel);

// A component name that becomes part of a file or directory name
// ("manifest-{name}", a package's component directory): not empty, not "."
// or "..", and without separators or NUL.
Result<void> check_component_name(std::string_view name);

}  // namespace morvel::dist::component
