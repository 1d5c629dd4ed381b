#pragma once
// The on-disk journal of an open Transaction, so that a change the process
// could not finish (killed, power cut off the terminal) is undone by the
// next run that changes the same toolchain.
//
// It is a text file beside the prefix, ".<prefix name>.journal" (the
// toolchain listing skips plain files). Every step of the transaction is
// written to it before the step is made, with the backup it will use, so at
// any moment the file names everything that may have changed; only its last
// step may be half done. Committing deletes the file first (the change is
// then whole, whatever happens to the backups), and so does a rollback once
// every step is undone: a rollback that could not undo one keeps it, so that
// the next change of the toolchain finishes the work. A journal found by a
// later run belongs to a process that died or could not finish its
// rollback; the caller holds the toolchain's install lock, so no live change
// can own it.
//
// Both the rollback of a live transaction and the recovery of a journal
// undo steps with the one `undo` below.
//
// Format, one line each, fields separated by a tab, '%', tab, CR and LF in
// paths written as "%25", "%09", "%0D" and "%0A":
//   morvel transaction journal 1
//   fresh | existing            (whether the prefix existed at the first step)
//   <kind> <relative path> <backup path or empty>
// A last line without its line end was being written when the process died;
// its step had not begun and it is ignored.

#include <filesystem>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "platform/fs.hpp"

namespace morvel::dist::component {

namespace fs = std::filesystem;

enum class StepKind { FileAdded, DirAdded, FileRemoved, DirRemoved, FileModified, DirCreated };

struct JournalStep {
  StepKind kind;
  fs::path path;    // relative to the prefix
  fs::path backup;  // empty when the step keeps none
};

class Journal {
 public:
  explicit Journal(fs::path prefix);
  static fs::path path_for(const fs::path& prefix);

  // Writes `step` before it is made; the first call creates the file.
  Result<void> write(const JournalStep& step);
  // Deletes the file (nothing when none was written).
  void remove();
  // Closes the file and leaves it for the next run to finish the undo.
  void keep();
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_prefix;
  fs::path m_path;
  platform::fs::Fd m_file;
};

// Undoes one step of a change at `prefix` as far as it happened: a step is
// written ahead, so it may never have been made, or been cut off half-way
// (a modified file's atomic-rewrite leftovers go too); one already undone is
// left alone, so undoing twice is harmless. A removal's backup is moved back
// only when the path is free again, and is never deleted while it holds
// anything.
Result<void> undo(const fs::path& prefix, const JournalStep& step);

// Undoes the change that a dead process left half done at `prefix` (or a
// rollback could not finish): every step of its journal, newest first; a
// prefix that did not exist before that change is removed again when
// nothing is left in it. False when there is no journal (or no prefix any
// more). A step that cannot be undone keeps the journal and fails, so that
// nothing is built on a damaged toolchain.
Result<bool> recover_interrupted_change(const fs::path& prefix);

// The backups named by the journals of interrupted changes in
// `toolchains_dir`: what their recovery still needs, so no clean-up may
// delete them. A journal that cannot be read or parsed is an error.
Result<std::vector<fs::path>> backups_named_by_journals(const fs::path& toolchains_dir);

}  // namespace morvel::dist::component
