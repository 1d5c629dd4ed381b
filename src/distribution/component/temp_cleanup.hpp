#pragma once
// What processes that have ended left in the temporary-file area: archives
// they had unpacked, files they had downloaded, the backups of their
// transactions. A running process's items are never touched (see
// utils/temp.hpp); an ended one's backups stay while the journal of its
// interrupted change names them, since the recovery of that change puts
// them back into the toolchain.

#include <filesystem>

#include "utils/temp.hpp"

namespace morvel::dist::component {

// Removes the items of ended processes under `temp`'s root, except backups
// that a journal in `toolchains_dir` names (all of them, when a journal
// cannot be read). Fails, removing nothing, when the root is a link or no
// directory; other failures do not stop it, and the first is returned.
std::expected<void, IoError> remove_ended_temp_items(const utils::temp::Context& temp,
                                                     const std::filesystem::path& toolchains_dir);

// The same at the start of a change of the toolchain at `prefix` (whose
// folder holds the journals): a failure is only logged.
void clear_ended_temp_items(const utils::temp::Context& temp, const std::filesystem::path& prefix);

}  // namespace morvel::dist::component
