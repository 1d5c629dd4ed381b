#include "distribution/component/journal.hpp"

#include <array>
#include <map>
#include <string_view>

#include "distribution/component/safe_path.hpp"
#include "platform/file_identity.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::dist::component {

namespace {

namespace pfs = platform::fs;

constexpr std::string_view JOURNAL_TARGET = "morvel::dist::component::transaction";
// The role of the toolchain's own files in the errors of an undo.
constexpr std::string_view JOURNAL_ROLE = "component";
// The role of the journal file itself.
constexpr std::string_view JOURNAL_FILE_ROLE = "journal";
constexpr std::string_view HEADER = "morvel transaction journal 1";
constexpr std::string_view COMMITTED = "committed";

constexpr std::array<std::string_view, 6> KIND_WORDS = {"file-added",    "dir-added",     "file-removed",
                                                         "dir-removed",   "file-modified", "dir-created"};

std::string encode(const fs::path& p) {
  std::string out;
  for (char c : p.native()) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<fs::path> decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    std::string_view code = s.substr(i + 1, 2);
    if (code == "25") out += '%';
    else if (code == "09") out += '\t';
    else if (code == "0D") out += '\r';
    else if (code == "0A") out += '\n';
    else return std::nullopt;
    i += 2;
  }
  return fs::path(out);
}

// The home's temporary area, where every backup of a change is made: "tmp"
// beside the toolchains folder that holds the journal.
fs::path temp_area_of(const fs::path& journal) { return journal.parent_path().parent_path() / "tmp"; }

// Whether `backup` is where a change keeps a backup: an item directly in
// the temporary area (its folder is that area as the system resolves both,
// through links and ".."), and not itself a link, through which a removed
// folder's "bk" could be anything. A NUL would cut the path short where it
// meets the system, so it is never one. Anything else was not written by a
// change, and following it could move or delete any file of the user's.
bool is_backup_path(const fs::path& backup, const fs::path& area) {
  const std::string name = backup.filename().string();
  if (backup.native().find('\0') != std::string::npos || name.empty() || name == "." || name == ".." ||
      text::has_control(name))
    return false;
  if (auto area_id = pfs::identity_of(area)) {
    auto folder_id = pfs::identity_of(backup.parent_path());
    if (!folder_id || *folder_id != *area_id) return false;
  } else if (backup.parent_path().lexically_normal() != area.lexically_normal()) {
    return false;  // no area, so only its own name may stand for it
  }
  auto kind = pfs::kind_of(backup, pfs::Links::NoFollow);
  return !kind || *kind != pfs::Kind::Symlink;
}

std::string damaged(const fs::path& journal) {
  return fmt::format("the journal '{}' of an interrupted change is damaged", text::display(journal));
}

struct Parsed {
  bool fresh = false;
  bool committed = false;
  std::vector<JournalStep> steps;
};

Result<Parsed> parse(const fs::path& path, std::string_view text) {
  auto corrupt = [&] { return std::unexpected(Error::msg(damaged(path))); };
  Parsed parsed;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  // Only complete lines: a line cut short was never followed by its step.
  for (std::size_t end; (end = text.find('\n', pos)) != std::string_view::npos; pos = end + 1, ++line_no) {
    std::string_view line = text.substr(pos, end - pos);
    if (line_no == 0) {
      if (line != HEADER) return corrupt();
      continue;
    }
    if (line_no == 1) {
      if (line != "fresh" && line != "existing") return corrupt();
      parsed.fresh = line == "fresh";
      continue;
    }
    if (parsed.committed) return corrupt();  // nothing follows the mark
    if (line == COMMITTED) {
      parsed.committed = true;
      continue;
    }
    auto tab1 = line.find('\t');
    auto tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return corrupt();
    std::string_view word = line.substr(0, tab1);
    std::size_t k = 0;
    while (k < KIND_WORDS.size() && KIND_WORDS[k] != word) ++k;
    auto rel = decode(line.substr(tab1 + 1, tab2 - tab1 - 1));
    auto backup = decode(line.substr(tab2 + 1));
    if (k == KIND_WORDS.size() || !rel || !backup || !check_relative_path(*rel) ||
        (!backup->empty() && !is_backup_path(*backup, temp_area_of(path))))
      return corrupt();
    parsed.steps.push_back(JournalStep{static_cast<StepKind>(k), std::move(*rel), std::move(*backup)});
  }
  return parsed;
}

// Files "<dot><name>.<random>.tmp" beside `file`: what an atomic rewrite of
// it leaves when the process dies between writing and renaming. Best effort:
// a leftover that stays is a hidden file nothing reads.
void remove_rewrite_leftovers(const fs::path& file) {
  const std::string head = "." + file.filename().string() + ".";
  auto dir = pfs::open_directory(file.parent_path(), pfs::Links::NoFollow);
  if (!dir) return;  // no folder, no leftovers
  auto entries = pfs::list_directory(*dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.name.size() <= head.size() + 4 || !entry.name.starts_with(head) || !entry.name.ends_with(".tmp")) continue;
    if (auto r = utils::remove_file(JOURNAL_ROLE, file.parent_path() / entry.name); !r)
      log::debug(JOURNAL_TARGET, "left '{}' in place: {}", entry.name, r.error().message());
  }
}

// Whether `p` is an empty regular file: the backup made for a removal.
bool is_empty_file(const fs::path& p) {
  std::uint64_t size = 0;
  return pfs::open_regular_file(p, &size).has_value() && size == 0;
}

// Removes an unused backup (an empty file or folder in the temporary area).
// Best effort: one that stays is only an empty entry there.
enum class BackupKind { File, Dir };
void drop_unused_backup(const fs::path& backup, BackupKind kind) {
  Result<void> r;
  if (kind == BackupKind::Dir) {
    if (auto gone = utils::remove_dir_if_empty(JOURNAL_ROLE, backup); !gone) r = std::unexpected(std::move(gone.error()));
  } else {
    r = utils::remove_file(JOURNAL_ROLE, backup);
  }
  if (!r) log::debug(JOURNAL_TARGET, "left the backup '{}' in place: {}", text::display(backup), r.error().message());
}

}  // namespace

namespace {

bool puts_back(const JournalStep& s) {
  return s.kind == StepKind::FileRemoved || s.kind == StepKind::DirRemoved ||
         (s.kind == StepKind::FileModified && !s.backup.empty());
}

bool makes(const JournalStep& s) { return !puts_back(s); }

// Whether a step that puts back its path has done so: its backup went back
// into the prefix. (A backup that something outside deleted looks the same:
// then its undo reports the path missing, unless a newer step's file stands
// there, which stays.)
bool put_back(const JournalStep& s) {
  return !utils::entry_exists(s.kind == StepKind::DirRemoved ? s.backup / "bk" : s.backup);
}

// One pass over a journal, newest step first.
class UndoPass {
 public:
  UndoPass(const fs::path& prefix, std::span<const JournalStep> steps) : m_prefix(prefix), m_steps(steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) m_at[steps[i].path.generic_string()].push_back(i);
  }

  std::optional<Error> run() {
    std::optional<Error> failed;
    for (std::size_t i = m_steps.size(); i-- > 0;) {
      if (auto r = undo(i); !r) {
        log::error(JOURNAL_TARGET, "{}", r.error().message());
        if (!failed) failed = std::move(r.error());
      }
      utils::test_point();
    }
    return failed;
  }

 private:
  // Whether a step older than `i`, on its path or a folder above it,
  // matches `which`.
  template <class Which>
  bool older(std::size_t i, Which which) const {
    fs::path sub;
    for (const auto& part : m_steps[i].path) {
      sub /= part;
      auto found = m_at.find(sub.generic_string());
      if (found == m_at.end()) continue;
      for (std::size_t j : found->second)
        if (j < i && which(m_steps[j])) return true;
    }
    return false;
  }
  // What stands at the step's path is what an older step put back: the
  // original, which no undo of a newer step may remove.
  bool restored_before(std::size_t i) const {
    return older(i, [](const JournalStep& s) { return puts_back(s) && put_back(s); });
  }
  // An older step made the path (or a folder above it): nothing stood there
  // before the change, so there is nothing to put back.
  bool made_before(std::size_t i) const { return older(i, makes); }

  Error gone(const JournalStep& s, const fs::path& backup) const {
    return Error::fmt("could not restore '{}': it is missing and so is its backup '{}'",
                      text::display(m_prefix / s.path), text::display(backup));
  }

  Result<void> undo(std::size_t i) const {
    const JournalStep& s = m_steps[i];
    // Whatever the journal says, nothing outside the prefix is touched.
    TRY(check_path_below(m_prefix, s.path));
    const fs::path abs = m_prefix / s.path;
    switch (s.kind) {
      case StepKind::FileAdded:
        if (utils::entry_exists(abs) && !restored_before(i)) TRY(utils::remove_file(JOURNAL_ROLE, abs));
        return {};
      case StepKind::DirAdded:
        if (utils::entry_exists(abs) && !restored_before(i)) TRY(utils::remove_dir(JOURNAL_ROLE, abs));
        return {};
      case StepKind::FileRemoved:
        if (!utils::entry_exists(abs)) {
          if (utils::entry_exists(s.backup)) TRY(utils::rename(JOURNAL_ROLE, s.backup, abs));
          else if (!made_before(i)) return std::unexpected(gone(s, s.backup));
        } else if (is_empty_file(s.backup)) {
          // Still in place: the step never moved it, so its backup is the
          // empty file made for it. (A backup with content while the path is
          // taken is the only copy of what was removed: it stays.)
          drop_unused_backup(s.backup, BackupKind::File);
        }
        return {};
      case StepKind::DirRemoved:
        if (!utils::entry_exists(abs)) {
          if (utils::entry_exists(s.backup / "bk")) TRY(utils::rename(JOURNAL_ROLE, s.backup / "bk", abs));
          else if (!made_before(i)) return std::unexpected(gone(s, s.backup / "bk"));
        }
        // Never delete a tree that is the only copy of what was removed.
        if (!utils::entry_exists(s.backup / "bk")) drop_unused_backup(s.backup, BackupKind::Dir);
        return {};
      case StepKind::FileModified:
        if (!s.backup.empty()) {
          if (utils::entry_exists(s.backup)) TRY(utils::rename(JOURNAL_ROLE, s.backup, abs));
          else if (!utils::entry_exists(abs) && !made_before(i)) return std::unexpected(gone(s, s.backup));
        } else if (utils::is_file(abs) && !restored_before(i)) {
          TRY(utils::remove_file(JOURNAL_ROLE, abs));
        }
        remove_rewrite_leftovers(abs);
        return {};
      case StepKind::DirCreated:
        // Only while empty: anything in it now is not this change's to delete.
        if (!restored_before(i)) TRY(utils::remove_dir_if_empty(JOURNAL_ROLE, abs));
        return {};
    }
    return {};
  }

  const fs::path& m_prefix;
  std::span<const JournalStep> m_steps;
  std::map<std::string, std::vector<std::size_t>> m_at;  // the steps on each path
};

// Deletes the journal file at `path`.
Result<void> remove_journal_file(const fs::path& path) {
  if (utils::test_fails("journal-remove"))
    return std::unexpected(Error::from(IoError::from_errno(EIO)).context(MorvelError{morvel_error::RemovingFile{std::string(JOURNAL_FILE_ROLE), path}}));
  return utils::remove_file(JOURNAL_FILE_ROLE, path);
}

}  // namespace

std::optional<Error> undo(const fs::path& prefix, std::span<const JournalStep> steps) {
  return UndoPass(prefix, steps).run();
}

Journal::Journal(fs::path prefix) : m_prefix(std::move(prefix)), m_path(path_for(m_prefix)) {}

fs::path Journal::path_for(const fs::path& prefix) {
  fs::path p = prefix;
  if (!p.has_filename()) p = p.parent_path();
  return p.parent_path() / ("." + p.filename().string() + ".journal");
}

Result<void> Journal::write(const JournalStep& step) {
  auto fail = [&](std::error_code ec) {
    return std::unexpected(Error::from(IoError::from(ec)).context(
        fmt::format("could not write the journal of the change '{}'", text::display(m_path))));
  };
  if (!m_file.is_open()) {
    const bool fresh = !utils::entry_exists(m_prefix);
    TRY(utils::ensure_dir_exists("toolchains", m_path.parent_path()));
    // Never over an existing journal: it is another change's, running now
    // or killed and not yet undone, and either way this one must not start.
    auto file = pfs::create_new(m_path);
    if (!file && file.error() == std::errc::file_exists)
      return std::unexpected(Error::fmt(
          "another change of '{}' is running or was interrupted ('{}' exists); the next command that "
          "changes the toolchain repairs an interrupted one",
          text::display(m_prefix), text::display(m_path)));
    if (!file) return fail(file.error());
    m_file = std::move(*file);
    if (auto w = pfs::write_all(m_file, fmt::format("{}\n{}\n", HEADER, fresh ? "fresh" : "existing")); !w)
      return fail(w.error());
  }
  const std::string line = fmt::format("{}\t{}\t{}\n", KIND_WORDS[static_cast<std::size_t>(step.kind)],
                                       encode(step.path), encode(step.backup));
  if (auto w = pfs::write_all(m_file, line); !w) return fail(w.error());
  return {};
}

Result<void> Journal::commit() {
  if (!m_file.is_open()) return {};
  auto removed = remove_journal_file(m_path);
  if (removed) {
    m_file = pfs::Fd();
    return {};
  }
  // Left where it is (an I/O error, a read-only remount, a file made
  // immutable): marked, it no longer asks any run to undo the change.
  auto marked = utils::test_fails("journal-mark") ? std::unexpected(std::make_error_code(std::errc::io_error))
                                                  : pfs::write_all(m_file, fmt::format("{}\n", COMMITTED));
  if (marked) {
    m_file = pfs::Fd();
    log::warn(JOURNAL_TARGET, "{}; it is marked committed instead", removed.error().message());
    return {};
  }
  // Still open: the rollback that follows tries to delete it again.
  return std::unexpected(std::move(removed.error()).context(fmt::format(
      "could not commit the change of '{}': its journal '{}' can be neither deleted nor marked committed ({})",
      text::display(m_prefix), text::display(m_path), IoError::from(marked.error()).message())));
}

Result<void> Journal::remove() {
  if (!m_file.is_open()) return {};
  m_file = pfs::Fd();
  return remove_journal_file(m_path);
}

void Journal::keep() { m_file = pfs::Fd(); }

Result<bool> recover_interrupted_change(const fs::path& prefix) {
  const fs::path path = Journal::path_for(prefix);
  if (!utils::entry_exists(path)) return false;
  if (!utils::entry_exists(prefix)) {
    // The toolchain is gone (uninstalled, or never made): nothing to repair.
    TRY(remove_journal_file(path));
    return false;
  }
  std::string text = TRY(utils::read_file(JOURNAL_FILE_ROLE, path));
  Parsed parsed = TRY(parse(path, text));
  if (parsed.committed) {
    // The change was whole; only its journal could not be deleted.
    if (auto r = remove_journal_file(path); !r) log::debug(JOURNAL_TARGET, "{}", r.error().message());
    return false;
  }
  // A folder on a step's way that is a link leads out of the toolchain:
  // the journal does not describe it, and none of its steps is undone.
  for (const auto& step : parsed.steps)
    if (auto below = check_path_below(prefix, step.path); !below)
      return std::unexpected(std::move(below.error()).context(damaged(path)));
  log::info(JOURNAL_TARGET, "rolling back an interrupted change of '{}'", text::display(prefix));
  if (auto failed = undo(prefix, parsed.steps))
    return std::unexpected(std::move(*failed).context(fmt::format(
        "could not undo an interrupted change of '{}'; its journal '{}' is kept", text::display(prefix), text::display(path))));
  if (parsed.fresh) TRY(utils::remove_dir_if_empty("toolchain", prefix));
  // A journal that stays is undone again by the next run, which changes nothing.
  if (auto r = remove_journal_file(path); !r) log::warn(JOURNAL_TARGET, "{}", r.error().message());
  return true;
}

Result<std::vector<fs::path>> backups_named_by_journals(const fs::path& toolchains_dir) {
  std::vector<fs::path> backups;
  std::error_code ec;
  for (fs::directory_iterator it(toolchains_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with('.') || !name.ends_with(".journal")) continue;
    auto text = utils::read_file(JOURNAL_FILE_ROLE, it->path());
    // Recovered (and deleted) since the listing: it names nothing any more.
    if (!text && !utils::entry_exists(it->path())) continue;
    if (!text) return std::unexpected(std::move(text).error());
    Parsed parsed = TRY(parse(it->path(), *text));
    if (parsed.committed) continue;
    for (auto& step : parsed.steps)
      if (!step.backup.empty()) backups.push_back(std::move(step.backup));
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(Error::from(IoError::from(ec)).context(MorvelError{morvel_error::ReadingDirectory{"toolchains", toolchains_dir}}));
  return backups;
}

}  // namespace morvel::dist::component
