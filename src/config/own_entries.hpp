#pragma once
// What in the morvel home is morvel's own, and its removal in bulk (the
// uninstall, the data upgrade). A home or one of its folders may be a link,
// and a user may keep files there: only entries morvel makes, by their name
// and kind in the folder morvel makes them in, are removed.
//
// Morvel's own: in the home, the settings file, its lock and the leftovers of
// its rewrites, the change lock, and the folders below; in "toolchains", the installed
// toolchains (an official one's folder, any toolchain's link, removed as a
// link) with their install locks and journals; in "update-hashes", the hash
// file of each official toolchain; in "downloads", the cache's archives,
// partial downloads and lock files; in "tmp", the owner files and their
// items; in "fallback", the fallback build tool. Links are followed to reach
// these folders, never into a toolchain or anything else found in them.

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "toolchain/names.hpp"

namespace morvel::config {

// Which of morvel's folders a folder is.
enum class OwnFolder { Home, Toolchains, UpdateHashes, Downloads, Temp, Fallback };

struct FolderToEmpty {
  std::filesystem::path path;
  OwnFolder kind;
};

// What becomes of each folder once morvel's entries are out of it: it stays,
// or it goes when nothing else is left in it (a link goes as a link, and the
// folder it named goes too when left empty). The folders morvel's folders
// hold go the same way.
enum class Emptied { Kept, Removed };

// Removes morvel's entries from each folder (a missing folder holds none),
// then deals with the folders as `then` says. Whatever else is found is left
// in place and named in one warning, but for what lies in `removed_after`
// (the brollo home that holds the morvel home, resolved, when it is removed
// whole next): that is named as going with it. The first failure ends the
// removal; what went before stays removed.
Result<void> remove_own_entries(std::span<const FolderToEmpty> folders, Emptied then,
                                const std::filesystem::path& removed_after = {});

// Names in one warning the entries a removal left in place (where they
// really are), as morvel did not make them; nothing for none.
void warn_left_in_place(std::vector<std::filesystem::path> left);

// Whether the entry of `name` in `toolchains_dir` is an installed toolchain
// that morvel may remove: a link, or the folder of an official toolchain.
bool is_own_toolchain(const std::filesystem::path& toolchains_dir, const toolchain::ToolchainName& name);

// Whether `name` is the side name a new link of a toolchain is made at
// before it replaces the old (utils::symlink_dir): never a toolchain of its
// own, though a custom name may look like one.
bool is_new_toolchain_link_name(std::string_view name);

}  // namespace morvel::config
