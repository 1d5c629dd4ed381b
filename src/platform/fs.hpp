#pragma once
// File-system primitives: one owned descriptor type and the calls made on
// paths, descriptors and directory entries. Only mechanisms live here; the
// policies built on them (crash-safe rewrites, retries, what a removal may
// touch, how errors are named) live in utils.
//
// Failures are the operating system's error codes (`std::error_code` of the
// generic category); the layers above turn them into their I/O errors.
// Descriptors are opened close-on-exec, so no child ever inherits one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <span>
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
  // Gives up ownership: the caller closes the descriptor.
  int release() { return std::exchange(m_fd, -1); }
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
// The error of a path that must name a regular file and names a folder, a
// FIFO, a device or a socket instead; its message says just that. Not equal
// to any system error, so it cannot be taken for one a caller looks for.
std::error_code not_a_regular_file();

// Where a crash-safe rewrite of `path` (a new file renamed over it) must put
// its file: `path` itself, or, when `path` is a symbolic link, the end of its
// chain of links, so that the link is written through and kept. The end may
// be missing (the rewrite creates the file there). A rewrite must never
// replace what is not a file: anything else there is `not_a_regular_file()`,
// and a chain that never ends is `too_many_symbolic_link_levels`. Only looks.
SysResult<Path> rewrite_target(const Path& path);

// Opens `path` for reading only when it is a regular file (following links).
// A FIFO or device planted at the path is never waited on or read: the kind
// is checked on the opened descriptor, so nothing can be swapped in between;
// anything else is `std::errc::invalid_argument`. Files a project or an
// archive can plant may be FIFOs or links to devices: the open never waits
// for a writer and never takes a terminal.
// `size`, when given, receives the file's size as the descriptor reports it.
SysResult<Fd> open_regular_file(const Path& path, std::uint64_t* size = nullptr);
// As `open_regular_file`, with a relative `path` taken relative to `dir` (a
// handle from `open_directory_handle`).
SysResult<Fd> open_regular_file_at(const Fd& dir, const Path& path, std::uint64_t* size = nullptr);
// Creates `path` for writing; an entry already there (a link included, even
// a dangling one) is `std::errc::file_exists` and is left untouched.
SysResult<Fd> create_new(const Path& path);
// Opens `path` for writing, creating or truncating it.
SysResult<Fd> create_or_truncate(const Path& path);
// Opens `path` for appending, creating it when missing; never truncates.
SysResult<Fd> create_if_missing(const Path& path);
// A regular file kept across runs (a partial download): `Fresh` creates or
// empties it for writing, `Existing` opens one already there for reading and
// writing. A link at the path is never followed and a FIFO or device is
// never waited on; anything but a regular file is `std::errc::invalid_argument`.
enum class Reopen { Fresh, Existing };
SysResult<Fd> open_regular_for_update(const Path& path, Reopen how);
SysResult<Fd> open_directory(const Path& path, Links links);
// A handle of the directory `path` for opening entries relative to it (it
// lists and reads nothing itself, so it needs no read permission). A path
// longer than the system takes in one call is opened piece by piece, each
// piece relative to the one before, so any depth of folder can be reached.
SysResult<Fd> open_directory_handle(const Path& path);
// The directory `name` inside `parent`; a link there is never followed
// (`std::errc::not_a_directory` or `too_many_symbolic_link_levels`).
SysResult<Fd> open_directory_at(const Fd& parent, const std::string& name);

// Appends everything up to the end of the file to `out`; the bytes read
// before a failure stay there. Reads straight into the string, which grows as
// it fills: no large buffer on the stack.
// `size`: for a regular file, the size its descriptor reported
// (`open_regular_file`). A read that returns less than it asked for once
// exactly that many bytes are in is then the end of the file, so a file that
// does not change while it is read takes one read call instead of two; one
// that reads longer or shorter is read until the system reports its end.
SysResult<void> read_to_end(const Fd& file, std::string& out, std::optional<std::uint64_t> size = std::nullopt);
// The next bytes, at most `buf.size()`; 0 at the end of the file.
SysResult<std::size_t> read_some(const Fd& file, std::span<std::byte> buf);
SysResult<void> write_all(const Fd& file, std::string_view data);
// Writes the rest of `from` to `to`, through a buffer on the heap. A failure
// is the system's own (a full disk, a file past the size limit), unlike the
// C++ library's copy, which may report any failed write as EIO.
SysResult<void> copy_rest(const Fd& from, const Fd& to);
// Cuts the file at `offset` and moves the position there.
SysResult<void> truncate_at(const Fd& file, std::uint64_t offset);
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
// The working directory. Asked into a buffer on the stack: only a path
// longer than the system's limit takes a buffer from the heap.
SysResult<Path> current_dir();

// The bytes an unprivileged writer may still put on the file system that
// holds `path`; the largest value when the file system gives no figures.
SysResult<std::uint64_t> free_space(const Path& path);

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
