#pragma once
// The on-disk journal of an open Transaction, so that a change the process
// could not finish (killed, power cut off the terminal) is undone by the
// next run that changes the same toolchain.
//
// It is a text file beside the prefix, ".<prefix name>.journal" (the
// toolchain listing skips plain files). Every step of the transaction is
// written to it before the step is made, with the backup it will use, so at
// any moment the file names everything that may have changed; only its last
// step may be half done. A change is committed exactly when its journal is
// gone or marked committed: committing deletes the file, or marks it when it
// cannot be deleted, and only then drops the backups; a commit that can do
// neither fails and the change is rolled back. A rollback deletes the file
// once every step is undone: a rollback that could not undo one keeps it, so
// that the next command that meets the toolchain finishes the work. A
// journal found by a later run belongs to a process that died or could not
// finish its rollback; the caller holds the toolchain's install lock, so no
// live change can own it.
//
// Both the rollback of a live transaction and the recovery of a journal
// undo steps with the one `undo` below, and undoing a journal again (one
// whose file could not be deleted) changes nothing: an undo removes only
// what its own step made.
//
// Format, one line each, fields separated by a tab, '%', tab, CR and LF in
// paths written as "%25", "%09", "%0D" and "%0A":
//   morvel transaction journal 1
//   fresh | existing            (whether the prefix existed at the first step)
//   <kind> <relative path> <backup path or empty>
//   committed                   (last, when the file could not be deleted)
// A last line without its line end was being written when the process died;
// its step had not begun and it is ignored.

#include <filesystem>
#include <optional>
#include <span>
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
  // The change is whole: deletes the file, or, when it cannot be deleted,
  // marks it committed so that no later run undoes the change. Fails when
  // it can do neither: the caller must then roll the change back.
  Result<void> commit();
  // The change is undone: deletes the file (nothing when none was written).
  // One that stays is undone again by the next run, which changes nothing.
  Result<void> remove();
  // Closes the file and leaves it for the next run to finish the undo.
  void keep();
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_prefix;
  fs::path m_path;
  platform::fs::Fd m_file;
};

// Undoes the steps of a change at `prefix`, newest first, each as far as it
// happened: a step is written ahead, so it may never have been made, or been
// cut off half-way (a modified file's atomic-rewrite leftovers go too).
// Undoing again is harmless: a step already undone is left alone, and an
// undo that removes a path (an addition, a file or folder the change made)
// leaves it when an older step has put back what stood there before. A
// removal's backup is moved back only when the path is free again, and is
// never deleted while it holds anything; a removed or modified path whose
// backup is gone as well cannot be restored, which is a failure. Each
// failure is logged and the older steps are still undone; the first is
// returned.
std::optional<Error> undo(const fs::path& prefix, std::span<const JournalStep> steps);

// Undoes the change that a dead process left half done at `prefix` (or a
// rollback could not finish): every step of its journal, newest first; a
// prefix that did not exist before that change is removed again when
// nothing is left in it. False when there is no journal (or no prefix any
// more, or the journal is marked committed: that change was whole). A step
// that cannot be undone keeps the journal and fails, so that nothing is
// built on a damaged toolchain.
Result<bool> recover_interrupted_change(const fs::path& prefix);

// The backups named by the journals of interrupted changes in
// `toolchains_dir`: what their recovery still needs, so no clean-up may
// delete them (a journal marked committed needs none). A journal that
// cannot be read or parsed is an error.
Result<std::vector<fs::path>> backups_named_by_journals(const fs::path& toolchains_dir);

}  // namespace morvel::dist::component
