#pragma once
// Every change the component code makes to a toolchain directory goes through
// a Transaction: each step is journalled with what is needed to undo it
// (removed files and directories, and the old content of modified files, are
// kept as backups in the temporary-file area; parent directories a step has
// to create are noted too), then done at once on the real file system.
// Dropping a transaction that was not committed undoes the journal newest
// first, each step as far as it happened (the step that failed included),
// leaving the prefix as it was; committing drops the backups. A rollback that
// cannot undo a step keeps the journal and every backup, for the next command
// that meets the toolchain to finish (see journal.hpp).
//
// Every path handed in is relative to the prefix and must stay inside it;
// anything else is refused before the file system is touched.

#include <filesystem>
#include <memory>
#include <string_view>

#include "distribution/component/output_file.hpp"
#include "distribution/component/prefix.hpp"
#include "errors/error.hpp"
#include "utils/temp.hpp"

namespace morvel::dist::component {

class Transaction {
 public:
  Transaction(InstallPrefix prefix, std::shared_ptr<utils::temp::Context> temp);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back unless committed (a moved-from transaction does nothing).
  ~Transaction();

  const InstallPrefix& prefix() const;
  // The temporary-file area backups go to; holders may make their own files there.
  const std::shared_ptr<utils::temp::Context>& temp() const;

  // Creates prefix/rel exclusively and hands it back open for writing.
  Result<OutputFile> add_file(std::string_view component, const fs::path& rel);
  Result<void> copy_file(std::string_view component, const fs::path& rel, const fs::path& src);
  Result<void> copy_dir(std::string_view component, const fs::path& rel, const fs::path& src);
  Result<void> move_file(std::string_view component, const fs::path& rel, const fs::path& src);
  Result<void> move_dir(std::string_view component, const fs::path& rel, const fs::path& src);
  Result<void> remove_file(std::string_view component, const fs::path& rel);
  Result<void> remove_dir(std::string_view component, const fs::path& rel);
  // Called before the caller rewrites prefix/rel itself: keeps its old
  // content, or makes sure its directory exists when there is none.
  Result<void> modify_file(const fs::path& rel);

  // Keeps every change and deletes the backups. Fails, rolling the change
  // back, when its journal can be neither deleted nor marked committed (the
  // next run would undo it).
  Result<void> commit() &&;

 private:
  struct State;
  Result<void> make_parents(const fs::path& rel);
  Result<fs::path> destination_path(std::string_view component, const fs::path& rel);
  void roll_back();

  std::unique_ptr<State> m_state;
};

}  // namespace morvel::dist::component
