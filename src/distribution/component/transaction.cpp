#include "distribution/component/transaction.hpp"

#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "distribution/component/journal.hpp"
#include "distribution/component/safe_path.hpp"
#include "errors/morvel_error.hpp"
#include "log/log.hpp"
#include "platform/interrupt.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::dist::component {

namespace {
constexpr std::string_view TRANSACTION_TARGET = "morvel::dist::component::transaction";
constexpr std::string_view TRANSACTION_ROLE = "component";
}  // namespace

// What a transaction has changed so far, in order; its state holds them, so
// they are not private to this file.
namespace changes {
struct FileAdded { fs::path path; };
struct DirAdded { fs::path path; };
struct FileRemoved { fs::path path; utils::temp::File backup; };
struct DirRemoved { fs::path path; utils::temp::Dir backup; };
struct FileModified { fs::path path; std::optional<utils::temp::File> backup; };
// A missing parent directory that a step created; undone only while empty.
struct DirCreated { fs::path path; };
using Change = std::variant<FileAdded, DirAdded, FileRemoved, DirRemoved, FileModified, DirCreated>;
}  // namespace changes
using namespace changes;

namespace {

// Whether anything is at `p`, a link included (dangling or not): nothing may
// be written through a link that happens to stand where a new file goes.
bool occupied(const fs::path& p) { return utils::entry_exists(p); }


enum class Existing { Refuse, Overwrite };

// Copies the content and permissions of a regular file; an existing
// destination is an error unless Existing::Overwrite is given.
Result<void> copy_regular(const fs::path& src, const fs::path& dest, Existing existing) {
  std::error_code ec;
  fs::copy_file(src, dest,
                existing == Existing::Overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
  if (ec)
    return std::unexpected(Error::from(IoError::from(ec)).context(
        fmt::format("could not copy file from '{}' to '{}'", src.string(), dest.string())));
  return {};
}

}  // namespace

struct Transaction::State {
  State(InstallPrefix p, std::shared_ptr<utils::temp::Context> t)
      : prefix(std::move(p)), temp(std::move(t)), journal(prefix.path) {}
  InstallPrefix prefix;
  std::shared_ptr<utils::temp::Context> temp;
  std::vector<Change> changes;
  // Every step is written here before it is made, for the run after a kill.
  Journal journal;
  // While the change is open, Ctrl-C and SIGTERM stop it at the next step
  // and it rolls back, instead of the process dying half-way.
  platform::InterruptScope interrupts;
  bool committed = false;

  // Writes the step ahead; a test may stop the process right after.
  Result<void> announce(StepKind kind, const fs::path& rel, const fs::path& backup = {}) {
    TRY(journal.write(JournalStep{kind, rel, backup}));
    utils::test_point();
    return {};
  }
  // Journals a step that was made.
  void record(Change change) {
    changes.push_back(std::move(change));
    utils::test_point();
  }
};

Transaction::Transaction(InstallPrefix prefix, std::shared_ptr<utils::temp::Context> temp)
    : m_state(std::make_unique<State>(std::move(prefix), std::move(temp))) {}

Transaction::Transaction(Transaction&& other) noexcept = default;

Transaction::~Transaction() {
  if (m_state && !m_state->committed) roll_back();
}

const InstallPrefix& Transaction::prefix() const { return m_state->prefix; }
const std::shared_ptr<utils::temp::Context>& Transaction::temp() const { return m_state->temp; }

// Creates the missing parents of prefix/rel and journals each one it made,
// so that a rollback leaves no empty directory behind.
Result<void> Transaction::make_parents(const fs::path& rel) {
  fs::path parent = rel.parent_path();
  if (parent.empty()) return {};
  std::vector<fs::path> missing;
  fs::path sub;
  for (const auto& part : parent) {
    if (part.empty()) continue;
    sub /= part;
    if (!missing.empty() || !occupied(m_state->prefix.path / sub)) missing.push_back(sub);
  }
  // Journalled first: should creation stop half-way, the directories it did
  // make still go on rollback (only ever when empty).
  for (auto& dir : missing) {
    TRY(m_state->announce(StepKind::DirCreated, dir));
    m_state->changes.emplace_back(DirCreated{std::move(dir)});
  }
  TRY(utils::ensure_dir_exists(TRANSACTION_ROLE, m_state->prefix.path / parent));
  return {};
}

Result<fs::path> Transaction::destination_path(std::string_view component, const fs::path& rel) {
  TRY(utils::check_interrupt());
  TRY(check_path_below(m_state->prefix.path, rel));
  fs::path abs = m_state->prefix.path / rel;
  if (occupied(abs)) return std::unexpected(Error::from(MorvelError{morvel_error::ComponentConflict{std::string(component), rel}}));
  TRY(make_parents(rel));
  return abs;
}

Result<OutputFile> Transaction::add_file(std::string_view component, const fs::path& rel) {
  fs::path abs = TRY(destination_path(component, rel));
  TRY(m_state->announce(StepKind::FileAdded, rel));
  auto file = OutputFile::create_new(abs);
  if (!file) return std::unexpected(file.error().context(fmt::format("error creating file '{}'", abs.string())));
  m_state->record(FileAdded{rel});
  return std::move(*file);
}

Result<void> Transaction::copy_file(std::string_view component, const fs::path& rel, const fs::path& src) {
  fs::path abs = TRY(destination_path(component, rel));
  TRY(m_state->announce(StepKind::FileAdded, rel));
  std::error_code ec;
  if (fs::is_symlink(src, ec)) TRY(utils::copy_file(src, abs, utils::LinkCopy::SameTarget));
  else TRY(copy_regular(src, abs, Existing::Refuse));
  m_state->record(FileAdded{rel});
  return {};
}

Result<void> Transaction::copy_dir(std::string_view component, const fs::path& rel, const fs::path& src) {
  fs::path abs = TRY(destination_path(component, rel));
  TRY(m_state->announce(StepKind::DirAdded, rel));
  TRY(utils::copy_dir(src, abs));
  m_state->record(DirAdded{rel});
  return {};
}

Result<void> Transaction::move_file(std::string_view component, const fs::path& rel, const fs::path& src) {
  fs::path abs = TRY(destination_path(component, rel));
  TRY(m_state->announce(StepKind::FileAdded, rel));
  TRY(utils::rename(TRANSACTION_ROLE, src, abs));
  m_state->record(FileAdded{rel});
  return {};
}

Result<void> Transaction::move_dir(std::string_view component, const fs::path& rel, const fs::path& src) {
  fs::path abs = TRY(destination_path(component, rel));
  TRY(m_state->announce(StepKind::DirAdded, rel));
  TRY(utils::rename(TRANSACTION_ROLE, src, abs));
  m_state->record(DirAdded{rel});
  return {};
}

Result<void> Transaction::remove_file(std::string_view component, const fs::path& rel) {
  TRY(utils::check_interrupt());
  TRY(check_path_below(m_state->prefix.path, rel));
  fs::path abs = m_state->prefix.path / rel;
  utils::temp::File backup = TRY(m_state->temp->new_file());
  if (!utils::path_exists(abs))
    return std::unexpected(Error::from(MorvelError{morvel_error::ComponentMissingFile{std::string(component), rel}}));
  TRY(m_state->announce(StepKind::FileRemoved, rel, backup.path()));
  TRY(utils::rename(TRANSACTION_ROLE, abs, backup.path()));
  m_state->record(FileRemoved{rel, std::move(backup)});
  return {};
}

Result<void> Transaction::remove_dir(std::string_view component, const fs::path& rel) {
  TRY(utils::check_interrupt());
  TRY(check_path_below(m_state->prefix.path, rel));
  fs::path abs = m_state->prefix.path / rel;
  utils::temp::Dir backup = TRY(m_state->temp->new_directory());
  if (!utils::path_exists(abs))
    return std::unexpected(Error::from(MorvelError{morvel_error::ComponentMissingDir{std::string(component), rel}}));
  TRY(m_state->announce(StepKind::DirRemoved, rel, backup.path()));
  TRY(utils::rename(TRANSACTION_ROLE, abs, backup.path() / "bk"));
  m_state->record(DirRemoved{rel, std::move(backup)});
  return {};
}

Result<void> Transaction::modify_file(const fs::path& rel) {
  TRY(utils::check_interrupt());
  TRY(check_path_below(m_state->prefix.path, rel));
  fs::path abs = m_state->prefix.path / rel;
  if (utils::is_file(abs)) {
    utils::temp::File backup = TRY(m_state->temp->new_file());
    TRY(copy_regular(abs, backup.path(), Existing::Overwrite));
    TRY(m_state->announce(StepKind::FileModified, rel, backup.path()));
    m_state->record(FileModified{rel, std::move(backup)});
  } else {
    TRY(make_parents(rel));
    TRY(m_state->announce(StepKind::FileModified, rel));
    m_state->record(FileModified{rel, std::nullopt});
  }
  return {};
}

void Transaction::commit() && {
  m_state->committed = true;
  // The change is whole once its journal is gone; only then may the
  // backups go, so that a kill in between still leaves a whole toolchain.
  m_state->journal.remove();
  utils::test_point();
  // Releasing the records in journal order deletes the backups still held.
  std::unique_ptr<State> state = std::move(m_state);
  state->changes.clear();
}

void Transaction::roll_back() {
  log::info(TRANSACTION_TARGET, "rolling back changes");
  const fs::path& prefix = m_state->prefix.path;

  auto report = [](const Result<void>& r) {
    if (!r) log::error(TRANSACTION_TARGET, "{}", r.error().message());
    return r.has_value();
  };
  auto keep = [](const fs::path& rel, auto backup, const fs::path& where) {
    log::warn(TRANSACTION_TARGET, "could not restore '{}'; its backup is kept at '{}'", rel.string(), where.string());
    // The only copy of the user's data: never delete it.
    (void)std::move(backup).release();
  };

  for (auto it = m_state->changes.rbegin(); it != m_state->changes.rend(); ++it) {
    std::visit(
        [&](auto& c) {
          using C = std::decay_t<decltype(c)>;
          fs::path abs = prefix / c.path;
          if constexpr (std::is_same_v<C, FileAdded>) {
            report(utils::remove_file(TRANSACTION_ROLE, abs));
          } else if constexpr (std::is_same_v<C, DirAdded>) {
            report(utils::remove_dir(TRANSACTION_ROLE, abs));
          } else if constexpr (std::is_same_v<C, FileRemoved>) {
            fs::path where = c.backup.path();
            if (!report(utils::rename(TRANSACTION_ROLE, where, abs))) keep(c.path, std::move(c.backup), where);
          } else if constexpr (std::is_same_v<C, DirRemoved>) {
            fs::path bk = c.backup.path() / "bk";
            if (!report(utils::rename(TRANSACTION_ROLE, bk, abs))) keep(c.path, std::move(c.backup), bk);
          } else if constexpr (std::is_same_v<C, FileModified>) {
            if (c.backup) {
              if (!report(utils::rename(TRANSACTION_ROLE, c.backup->path(), abs))) {
                fs::path where = c.backup->path();
                keep(c.path, std::move(*c.backup), where);
              }
            } else if (utils::is_file(abs)) {
              report(utils::remove_file(TRANSACTION_ROLE, abs));
            }
          } else if constexpr (std::is_same_v<C, DirCreated>) {
            // Only while empty: anything in it now is not ours to delete.
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(abs, ec)) && fs::is_empty(abs, ec) && !ec) fs::remove(abs, ec);
            if (ec) log::debug(TRANSACTION_TARGET, "left directory '{}' in place: {}", abs.string(), IoError::from(ec).message());
          }
        },
        *it);
    utils::test_point();
  }
  // Undone: the journal has nothing left for a later run to do.
  m_state->journal.remove();
  m_state->changes.clear();
}

}  // namespace morvel::dist::component
