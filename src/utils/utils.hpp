#pragma once
// File-system operations every module uses instead of calling the platform
// directly. Each failure names the role of the file ("settings", "update
// hash", ...) and its path, as a context above the operating system's error.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "errors/error.hpp"
#include "platform/fs.hpp"
#include "utils/remove_tree.hpp"

namespace morvel::utils {

namespace fs = std::filesystem;

// The whole file as text; content that is not valid UTF-8 is an error.
Result<std::string> read_file(std::string_view role, const fs::path& path);
// The text of a file that may be absent: nothing when no file is there (the
// path, or the end of the link it is, is missing or a folder); an error
// naming `role` and `path` when something else is there that cannot be read
// as text of at most `limit` bytes (a FIFO, a device, a chain of links that
// never ends, too large, unreadable, not UTF-8).
Result<std::optional<std::string>> read_file_if_present(std::string_view role, const fs::path& path,
                                                        std::uint64_t limit);
// The whole text, or nothing when the file is missing, unreadable, not a
// regular file, larger than `limit` bytes or not UTF-8: for lookups that
// treat any failure as no file and need no error. A relative `path` is taken
// relative to the directory handle `dir` when one is given (see
// platform::fs::open_directory_handle).
std::optional<std::string> read_file_if_readable(const fs::path& path, std::uint64_t limit,
                                                 const platform::fs::Fd* dir = nullptr);
// Creates or truncates the file, writes `text` and flushes it to disk. A
// link is written through; anything but a regular file at its end is refused,
// as by `rewrite_target`, and so is one put there after that look: the file
// is opened without waiting and without following a link, and checked.
Result<void> write_file(std::string_view role, const fs::path& path, std::string_view text);
// The file a crash-safe rewrite of `path` replaces or creates: `path`, or
// the end of its chain of links (see platform::fs::rewrite_target). A folder,
// FIFO, device or socket there, or a chain of links that never ends, is a
// write error naming `role` and `path`.
Result<fs::path> rewrite_target(std::string_view role, const fs::path& path);
// Crash-safe rewrite: `text` goes to a sibling temporary file (created
// exclusively), is flushed, then renamed over `path`; the folder is flushed
// too. A crash leaves either the old or the new content, never a mix. A link
// at `path` is written through and kept; anything but a regular file at its
// end is refused before anything is created (`rewrite_target`).
// The temporary file is held from its creation until it is renamed (see
// platform::create_held), so one that nobody holds was left by a rewrite that
// was killed, and each rewrite first removes those of its file.
Result<void> write_file_atomic(std::string_view role, const fs::path& path, std::string_view text);
// Whether `name` is that of a temporary file a crash-safe rewrite of the file
// named `file_name` makes beside it: ".<file_name>.<random>.tmp".
bool is_rewrite_temp_name(std::string_view name, std::string_view file_name);
// True when the directory (and any missing parents) had to be created.
Result<bool> ensure_dir_exists(std::string_view role, const fs::path& path);
// As `ensure_dir_exists` for a folder of a home: only the folder itself is
// made, in a parent that must be there. A command whose home was removed
// while it ran (by `self uninstall`) fails instead of making the home again.
Result<bool> ensure_home_dir_exists(std::string_view role, const fs::path& path);
// Removes the directory and everything below it; symbolic links inside are
// removed, never followed.
Result<void> remove_dir(std::string_view role, const fs::path& path);
Result<void> remove_file(std::string_view role, const fs::path& path);
// Removes the directory at `path` only while nothing is in it (checked and
// removed in one call): true when it went; false when it holds something,
// is missing, or is not a directory (a link is never followed).
Result<bool> remove_dir_if_empty(std::string_view role, const fs::path& path);
// Replaces an existing destination; transient failures are retried.
Result<void> rename(std::string_view role, const fs::path& src, const fs::path& dest);

// What a symbolic link at the source becomes at the destination: a link to
// the same target, a link to the source itself, or a copy of the file it
// names.
enum class LinkCopy { SameTarget, ToSource, Contents };
// What a copy does with an entry already at the destination: a file is
// overwritten, or nothing is (the copy fails). A link is never made over one.
enum class Existing { Overwrite, Refuse };
Result<void> copy_file(const fs::path& src, const fs::path& dest, LinkCopy link, Existing existing = Existing::Overwrite);
Result<void> symlink_file(const fs::path& target, const fs::path& link);
// A link at `link` to the directory `target`, in place of whatever is there:
// a link that is there is replaced in one step, through a new link made
// beside it as "." + its name + NEW_LINK_SUFFIX (which a killed run leaves).
inline constexpr std::string_view NEW_LINK_SUFFIX = ".new-link";
Result<void> symlink_dir(const fs::path& target, const fs::path& link);
Result<void> hard_link_file(const fs::path& existing, const fs::path& link);
// Copies a tree into `dest`, which must not exist yet (its parent must).
Result<void> copy_dir(const fs::path& src, const fs::path& dest);
// Empties `dir`, keeping it; never fails (problems are logged).
void delete_dir_contents(const fs::path& dir);
// Empties `dir`, a folder inside `home`, reached from `home` without following
// a link: a `dir` outside `home`, or one that is (or lies behind) a link, is
// left as it is with a warning. Never fails (problems are logged).
void delete_dir_contents_in(const fs::path& home, const fs::path& dir);
// The warning of a clean-up of `dir`, a folder inside `home`, that failed
// with `e`: a link or no folder there is "not a folder inside" the home; a
// missing folder is nothing to report.
void warn_unable_to_clean_up(const fs::path& home, const fs::path& dir, const IoError& e);

// The line a command says when it begins to wait for another that holds a
// lock on `what` (a toolchain's name, a home, a file: text the user knows
// it by). A wait is said, so that one behind a
// suspended holder does not look like a hang; a free lock is not.
void say_waiting_for(std::string_view what);

// Absolute form with every link resolved; the path unchanged (and a warning)
// when that fails.
fs::path canonicalize_path(const fs::path& path);
// The canonical form's text when the path exists, else the path's own text.
std::string canonical_path_string(const fs::path& path);
// Whether the system, resolving `path` (a relative one from the working
// directory), goes through the entry `entry` itself: a link there when the
// resolution follows it; a folder there when it enters it by any name. What
// `path` reaches only through `entry` is gone with it. False when `entry`
// is missing, or when `path` stops at a missing name before reaching it; a
// loop of links or an unreadable folder on the way is an error.
Result<bool> resolution_enters(const fs::path& path, const fs::path& entry);
Result<fs::path> current_exe();

// Following links; false when the metadata cannot be read.
bool is_directory(const fs::path& path);
bool is_file(const fs::path& path);
bool path_exists(const fs::path& path);
// Whether anything is at `path`, a link included (dangling or not).
bool entry_exists(const fs::path& path);
// Whether anything is at `path`, following links, where a failure to look
// must not pass for "absent": only "not found" (the path, or the end of the
// link it is, is missing) is false. Any other failure (a file where a folder
// should be, a chain of links that never ends, a name too long) is a read
// error naming `role` and `path`, of a file or of a directory.
Result<bool> file_exists(std::string_view role, const fs::path& path);
Result<bool> dir_exists(std::string_view role, const fs::path& path);

namespace raw {
// 16 characters drawn uniformly from "a-z0-9_".
std::string random_string();
// Whether `text` has the shape of what random_string() draws.
bool is_random_string(std::string_view text);
// The random part of a new scratch entry's name: random_string(), or what a
// test's name source gives.
std::string draw_name();
// A clash of 16 random characters is all but impossible; a file system that
// keeps answering "exists" is broken, and creators stop drawing after this
// many names rather than spin.
inline constexpr int MAX_NAME_DRAWS = 100;

// Creates an entry under a drawn name: `make(name)` creates it exclusively,
// and a clash ("exists") draws again, up to MAX_NAME_DRAWS names. Returns
// what the last `make` returned. `draw` is draw_name unless a caller's names
// must not come from a test's name source.
template <class Make>
auto create_under_drawn_name(Make&& make, std::string (*draw)() = draw_name) -> std::invoke_result_t<Make&, std::string> {
  for (int n = 1;; ++n) {
    auto made = make(draw());
    if (made || made.error() != std::errc::file_exists || n >= MAX_NAME_DRAWS) return made;
  }
}
}  // namespace raw

namespace testing {
// Replaces the names drawn on this thread while it lives, so tests can make a
// drawn name clash with an existing entry.
class ScopedNameSource {
 public:
  explicit ScopedNameSource(std::function<std::string()> next);
  ~ScopedNameSource();
  ScopedNameSource(const ScopedNameSource&) = delete;
  ScopedNameSource& operator=(const ScopedNameSource&) = delete;

 private:
  std::function<std::string()> m_previous;
};
}  // namespace testing

}  // namespace morvel::utils
