#pragma once
// File-system primitives: one owned descriptor type and the calls made on
// paths, descriptors and directory entries. Only mechanisms live here; the
// policies built on them (crash-safe rewrites, retries, what a removal may
// touch, how errors are named) live in utils.
//
// Failures are the operating system's error codes (`std::error_code` of the
// generic category); the layers above turn them into their I/O errors.
// Descriptors are opened close-on-exec, so no child ever inherits one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace morvel::platform::fs {

using Path = std::filesystem::path;
template <class T>
using SysResult = std::expected<T, std::error_code>;

// An open file or directory; closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  bool is_open() const { return m_fd >= 0; }
  int get() const { return m_fd; }
  // Closes now and reports the close's own error: some file systems report
  // a delayed write error only there.
  SysResult<void> close();

 private:
  int m_fd = -1;
};

// What is at a path, or what a directory listing says an entry is.
enum class Kind { Directory, Regular, Symlink, Other, Unknown };
// Whether a link at the final component is followed.
enum class Links { Follow, NoFollow };

// The kind of the entry at `path`; a missing entry is an error.
SysResult<Kind> kind_of(const Path& path, Links links);
// The permission bits (07777) of what `path` names, following links.
SysResult<unsigned> permissions_of(const Path& path);

SysResult<Fd> open_for_reading(const Path& path);
// Opens `path` for reading only when it is a regular file (following links).
// A FIFO or device planted at the path is never waited on or read: the kind
// is checked on the opened descriptor, so nothing can be swapped in between;
// anything else is `std::errc::invalid_argument`.
SysResult<Fd> open_regular_file(const Path& path);
// Creates `path` for writing; an entry already there (a link included, even
// a dangling one) is `std::errc::file_exists` and is left untouched.
SysResult<Fd> create_new(const Path& path);
// Opens `path` for writing, creating or truncating it.
SysResult<Fd> create_or_truncate(const Path& path);
SysResult<Fd> open_directory(const Path& path, Links links);
// The directory `name` inside `parent`; a link there is never followed
// (`std::errc::not_a_directory` or `too_many_symbolic_link_levels`).
SysResult<Fd> open_directory_at(const Fd& parent, const std::string& name);

// Appends everything up to the end of the file to `out`; the bytes read
// before a failure stay there. Reads straight into the string, which grows as
// it fills: no large buffer on the stack.
SysResult<void> read_to_end(const Fd& file, std::string& out);
SysResult<void> write_all(const Fd& file, std::string_view data);
// Flushes the file's data (or a directory's entries) to the disk.
SysResult<void> sync(const Fd& file);
SysResult<void> set_permissions(const Fd& file, unsigned mode);

struct DirEntry {
  std::string name;
  Kind kind = Kind::Unknown;  // Unknown when the file system does not say
};
// The entries of an open directory, without "." and "..".
SysResult<std::vector<DirEntry>> list_directory(const Fd& dir);

enum class EntryType { File, Directory };
// Removes `name` inside `dir`: a non-directory (a link included), or an
// empty directory.
SysResult<void> remove_at(const Fd& dir, const std::string& name, EntryType type);
SysResult<void> remove_file(const Path& path);
SysResult<void> remove_empty_dir(const Path& path);
// One level: the parent must exist; an existing entry is an error.
SysResult<void> make_dir(const Path& path);
// Replaces an existing destination.
SysResult<void> rename(const Path& from, const Path& to);
SysResult<void> symlink(const Path& target, const Path& link);
SysResult<void> hard_link(const Path& existing, const Path& link);
SysResult<Path> read_link(const Path& link);

// The path of the running executable.
SysResult<Path> current_exe();

namespace testing {
// While it lives, directory listings on this thread report every entry's
// kind as Unknown, as some file systems do.
class ScopedUnknownEntryKinds {
 public:
  ScopedUnknownEntryKinds();
  ~ScopedUnknownEntryKinds();
  ScopedUnknownEntryKinds(const ScopedUnknownEntryKinds&) = delete;
  ScopedUnknownEntryKinds& operator=(const ScopedUnknownEntryKinds&) = delete;

 private:
  bool m_previous;
};
}  // namespace testing

}  // namespace morvel::platform::fs
