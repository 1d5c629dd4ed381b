#pragma once
// Recursive removal that stays inside the tree it removes: a symbolic link
// found anywhere in it (also one named as the tree itself) is removed as a
// link, never followed, so removing a folder cannot delete what a link in it
// points to.

#include <expected>
#include <filesystem>

#include "errors/error.hpp"
#include "platform/fs.hpp"

namespace morvel::utils::raw {

// Removes `path` and everything below it. A link at `path` is removed itself;
// a missing path or a path that is neither a directory nor a link fails.
std::expected<void, IoError> remove_tree(const std::filesystem::path& path);
// Removes the entry `name` of the open directory `parent`: a directory with
// everything below it, anything else (a link included) as the entry itself.
std::expected<void, IoError> remove_entry_at(const platform::fs::Fd& parent, const std::string& name);
// Removes everything inside the directory at `dir` (a link at `dir` itself is
// followed) and keeps the directory. Entries that vanish meanwhile are not
// an error; other failures do not stop the removal of the remaining entries,
// and the first of them is returned.
std::expected<void, IoError> remove_tree_contents(const std::filesystem::path& dir);
// The same for the directory `relative` below `root`, reached without
// following a link on the way (`root` itself may be one): a link there fails
// with ELOOP or ENOTDIR, a ".." step or an absolute `relative` with EINVAL.
std::expected<void, IoError> remove_tree_contents_below(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative);

}  // namespace morvel::utils::raw
