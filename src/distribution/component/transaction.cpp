#include "distribution/component/transaction.hpp"

#include <mutex>
#include <new>
#include <optional>
#include <variant>
#include <vector>

#include "distribution/component/journal.hpp"
#include "distribution/component/safe_path.hpp"
#include "errors/morvel_error.hpp"
#include "errors/out_of_memory.hpp"
#include "log/log.hpp"
#include "platform/interrupt.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::dist::component {

namespace {
constexpr std::string_view TRANSACTION_TARGET = "morvel::dist::component::transaction";
constexpr std::string_view TRANSACTION_ROLE = "component";
}  // namespace

namespace {

// Whether anything is at `p`, a link included (dangling or not): nothing may
// be written through a link that happens to stand where a new file goes.
bool occupied(const fs::path& p) { return utils::entry_exists(p); }

}  // namespace

// The backup a step keeps (deleted when the step is released, unless it went
// back into the prefix or is kept for the next run). The transaction's state
// holds them, so they are not private to this file.
namespace transaction_steps {
using Backup = std::variant<std::monostate, utils::temp::File, utils::temp::Dir>;
}  // namespace transaction_steps
using namespace transaction_steps;

namespace {

// Lets go of a backup so that it outlives the transaction; where it is, or
// nothing when there was none.
std::optional<fs::path> keep(Backup& backup) {
  if (auto* f = std::get_if<utils::temp::File>(&backup)) return std::move(*f).release();
  if (auto* d = std::get_if<utils::temp::Dir>(&backup)) return std::move(*d).release();
  return std::nullopt;
}

}  // namespace

struct Transaction::State {
  State(InstallPrefix p, std::shared_ptr<utils::temp::Context> t)
      : prefix(std::move(p)), temp(std::move(t)), journal(prefix.path) {}
  InstallPrefix prefix;
  std::shared_ptr<utils::temp::Context> temp;
  // Every step begun, oldest first, including one that failed half-way: a
  // rollback undoes each as far as it happened, as the next run would.
  std::vector<JournalStep> steps;
  std::vector<Backup> backups;  // one per step
  // Every step is written here before it is made, for the run after a kill.
  Journal journal;
  // While the change is open, Ctrl-C and SIGTERM stop it at the next step
  // and it rolls back, instead of the process dying half-way.
  platform::InterruptScope interrupts;
  bool committed = false;

  // Writes the step ahead; a test may stop the process right after.
  Result<void> announce(StepKind kind, const fs::path& rel, const fs::path& backup = {}) {
    JournalStep step{kind, rel, backup};
    TRY(journal.write(step));
    steps.push_back(std::move(step));
    backups.emplace_back();
    utils::test_point();
    return {};
  }
  // The step last announced was made; it keeps `backup`.
  void record(Backup backup = {}) {
    backups.back() = std::move(backup);
    utils::test_point();
  }
  // Keeps every backup for the run that finishes the undo from the journal.
  void keep_backups() {
    for (auto& b : backups) (void)keep(b);
  }
};

Transaction::Transaction(InstallPrefix prefix, std::shared_ptr<utils::temp::Context> temp)
    : m_state(std::make_unique<State>(std::move(prefix), std::move(temp))) {}

Transaction::Transaction(Transaction&& other) noexcept = default;

Transaction::~Transaction() {
  if (!m_state || m_state->committed) return;
  try {
    roll_back();
  } catch (const std::bad_alloc&) {
    // The journal names every step: the next command that meets the
    // toolchain finishes the undo, with every backup still in place.
    m_state->keep_backups();
    m_state->journal.keep();
    try {
      log::error(TRANSACTION_TARGET, "{}; the journal '{}' is kept for the next run",
                 out_of_memory("rolling back changes").message(), m_state->journal.path().string());
    } catch (const std::bad_alloc&) {
    }
  }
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
  for (const auto& dir : missing) TRY(m_state->announce(StepKind::DirCreated, dir));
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
  m_state->record();
  return std::move(*file);
}

Result<void> Transaction::copy_file(std::string_view component, const fs::path& rel, const fs::path& src) {
  fs::path abs = TRY(destination_path(component, rel));
  TRY(m_state->announce(StepKind::FileAdded, rel));
  TRY(utils::copy_file(src, abs, utils::LinkCopy::SameTarget, utils::Existing::Refuse));
  m_state->record();
  return {};
}

Result<void> Transaction::copy_dir(std::string_view component, const fs::path& rel, const fs::path& src) {
  fs::path abs = TRY(destination_path(component, rel));
  TRY(m_state->announce(StepKind::DirAdded, rel));
  TRY(utils::copy_dir(src, abs));
  m_state->record();
  return {};
}

Result<void> Transaction::move_file(std::string_view component, const fs::path& rel, const fs::path& src) {
  fs::path abs = TRY(destination_path(component, rel));
  TRY(m_state->announce(StepKind::FileAdded, rel));
  TRY(utils::rename(TRANSACTION_ROLE, src, abs));
  m_state->record();
  return {};
}

Result<void> Transaction::move_dir(std::string_view component, const fs::path& rel, const fs::path& src) {
  fs::path abs = TRY(destination_path(component, rel));
  TRY(m_state->announce(StepKind::DirAdded, rel));
  TRY(utils::rename(TRANSACTION_ROLE, src, abs));
  m_state->record();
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
  m_state->record(std::move(backup));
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
  m_state->record(std::move(backup));
  return {};
}

Result<void> Transaction::modify_file(const fs::path& rel) {
  TRY(utils::check_interrupt());
  TRY(check_path_below(m_state->prefix.path, rel));
  fs::path abs = m_state->prefix.path / rel;
  if (utils::is_file(abs)) {
    utils::temp::File backup = TRY(m_state->temp->new_file());
    TRY(utils::copy_file(abs, backup.path(), utils::LinkCopy::Contents));
    TRY(m_state->announce(StepKind::FileModified, rel, backup.path()));
    m_state->record(std::move(backup));
  } else {
    TRY(make_parents(rel));
    TRY(m_state->announce(StepKind::FileModified, rel));
    m_state->record();
  }
  return {};
}

Result<void> Transaction::commit() && {
  // The change is whole once its journal is gone or marked committed; only
  // then may the backups go, so that a kill in between still leaves a whole
  // toolchain. A journal that stays unmarked would have the next run undo
  // this change: it is rolled back now instead, and fails.
  if (auto r = m_state->journal.commit(); !r) {
    roll_back();
    m_state.reset();
    return std::unexpected(std::move(r.error()));
  }
  m_state->committed = true;
  utils::test_point();
  // Releasing the records in journal order deletes the backups still held.
  std::unique_ptr<State> state = std::move(m_state);
  state->backups.clear();
  return {};
}

void Transaction::roll_back() {
  log::info(TRANSACTION_TARGET, "rolling back changes");
  if (!undo(m_state->prefix.path, m_state->steps)) {
    // Undone: the journal has nothing left for a later run to do; one that
    // cannot be deleted is undone again by it, which changes nothing.
    if (auto r = m_state->journal.remove(); !r)
      log::warn(TRANSACTION_TARGET, "{}; undoing it again changes nothing", r.error().message());
  } else {
    // The next run retries from the journal, which names every backup: none
    // may go, not even one of a step undone here (an older step may wait for
    // the path that the failed one still holds).
    for (std::size_t i = 0; i < m_state->steps.size(); ++i) {
      const JournalStep& s = m_state->steps[i];
      if (auto kept = keep(m_state->backups[i]); kept && utils::entry_exists(*kept))
        log::warn(TRANSACTION_TARGET, "could not restore '{}'; its backup is kept at '{}'", s.path.string(),
                  (s.kind == StepKind::DirRemoved ? *kept / "bk" : *kept).string());
    }
    m_state->journal.keep();
    log::warn(TRANSACTION_TARGET, "the journal '{}' is kept: the next change of the toolchain finishes undoing this one",
              m_state->journal.path().string());
  }
  m_state->backups.clear();
  m_state->steps.clear();
}

}  // namespace morvel::dist::component
