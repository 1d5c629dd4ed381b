#pragma once
// Which file a path names, and the running executable's own file: what the
// installer needs to tell its proxies from a user's programs and to copy
// itself.

#include <cstdint>

#include "platform/fs.hpp"

namespace morvel::platform::fs {

// Two paths with equal identities name the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// Never opens the file: a FIFO planted under a name must not block. With
// `Links::NoFollow`, a link at the path is itself the file identified.
SysResult<FileId> identity_of(const Path& path, Links links = Links::Follow);

// The running executable's file, open for reading: the file this process
// was started from, even when its path has since been renamed over.
SysResult<Fd> open_current_exe();

}  // namespace morvel::platform::fs
