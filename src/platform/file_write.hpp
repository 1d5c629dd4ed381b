#pragma once
// Raw file creation and writing for the disk writer: descriptors and errno
// values, no buffering. Creation never follows a symbolic link at the last
// element of the path.

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvel::platform {

// 0 or the errno.
int make_dir(const char* path, std::uint32_t mode);
// Creates or truncates `path` for writing with `mode` for a new file: the
// descriptor, or minus the errno.
int create_file(const char* path, std::uint32_t mode);
// Writes every byte, retrying interrupted and short writes: 0 or the errno.
int write_all(int fd, std::span<const char> bytes);
// 0 or the errno of the close.
int close_fd(int fd);

}  // namespace morvel::platform
