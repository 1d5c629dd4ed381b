/*
 * Tests Transaction, which records changes to an installation prefix (adding, copying, moving,
 * removing and modifying entries) and keeps backups in the scratch temp area, with a journal
 * beside the prefix. Dropping a transaction without commit rolls it back newest change first,
 * while commit keeps the changes and deletes the backups. Further tests check that paths leaving
 * the prefix or passing through links are refused, that conflicts are refused, and that OutputFile
 * creates files exclusively. StuckJournal and FailAllocations inject failures into commit and
 * rollback, and recover_interrupted_change then finishes what the journal left. Most tests end by
 * comparing a snapshot of the prefix and checking that temp is empty.
 */
#include "distribution/component/transaction.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "distribution/component/journal.hpp"
#include "support/allocation_failure.hpp"
#include "support/failure.hpp"
#include "utils/cancel.hpp"

#include "dist_support.hpp"

namespace morvel::dist::component {
namespace {

using namespace morvel::dist::test;
using ::testing::HasSubstr;

// Adds a new file for component "zezid", writes it, and closes it. The first failure is returned,
// and a failed close also fails the helper.
Result<void> write_new(Transaction& tx, const fs::path& rel, std::string_view content) {
  OutputFile f = TRY(tx.add_file("zezid", rel));
  TRY(f.write(content));
  return f.close();
}

TEST(Transaction, RollbackUndoesEveryKindOfChangeNewestFirst) {
  Scratch s;
  const fs::path& p = s.prefix.path;
  write_file(p / "keep.txt", "keep");
  write_file(p / "old/file.txt", "old file");
  write_file(p / "olddir/x/y.txt", "old tree");
  write_file(p / "mod.txt", "before");
  write_file(p / "swap.txt", "original");
  write_file(s / "src/copy.txt", "copied");
  write_file(s / "src/tree/z.txt", "copied tree");
  write_file(s / "src/move.txt", "moved");
  write_file(s / "src/mvtree/w.txt", "moved tree");
  // The block below drops the transaction without commit, so afterwards the whole prefix must
  // match this snapshot again.
  auto before = snapshot(p);

  LogCapture log;
  {
    Transaction tx(s.prefix, s.temp);
    ASSERT_TRUE(write_new(tx, "a/b/c.txt", "new"));
    ASSERT_TRUE(tx.copy_file("zezid", "bin/copy.txt", s / "src/copy.txt"));
    ASSERT_TRUE(tx.copy_dir("zezid", "share/tree", s / "src/tree"));
    ASSERT_TRUE(tx.move_file("zezid", "bin/move.txt", s / "src/move.txt"));
    ASSERT_TRUE(tx.move_dir("zezid", "share/mvtree", s / "src/mvtree"));
    ASSERT_TRUE(tx.remove_file("zezid", "old/file.txt"));
    ASSERT_TRUE(tx.remove_dir("zezid", "olddir"));
    // modify_file is called before the caller writes, so the transaction can back up the old
    // content first. At a path that does not exist yet, rollback removes the file the caller made.
    ASSERT_TRUE(tx.modify_file("mod.txt"));
    write_file(p / "mod.txt", "after");
    ASSERT_TRUE(tx.modify_file("made/by/modify.txt"));
    write_file(p / "made/by/modify.txt", "created by the caller");
    // Removed by one component, added by another: undone as add, then remove.
    ASSERT_TRUE(tx.remove_file("zezid", "swap.txt"));
    ASSERT_TRUE(write_new(tx, "swap.txt", "replacement"));

    EXPECT_EQ(read_file(p / "a/b/c.txt"), "new");
    EXPECT_FALSE(fs::exists(p / "olddir"));
    EXPECT_FALSE(fs::exists(s / "src/move.txt"));
  }
  EXPECT_EQ(snapshot(p), before);
  EXPECT_THAT(log.text(), HasSubstr("rolling back changes"));
  EXPECT_TRUE(s.temp_is_empty());
}

TEST(Transaction, CommitKeepsTheChangesAndDeletesTheBackups) {
  Scratch s;
  const fs::path& p = s.prefix.path;
  write_file(p / "old/x.txt", "x");
  write_file(p / "mod.txt", "before");
  LogCapture log;
  {
    Transaction tx(s.prefix, s.temp);
    ASSERT_TRUE(tx.remove_dir("zezid", "old"));
    ASSERT_TRUE(tx.modify_file("mod.txt"));
    write_file(p / "mod.txt", "after");
    // Backups exist while the transaction is open.
    EXPECT_FALSE(s.temp_is_empty());
    // commit takes the transaction by rvalue, so it cannot be used after committing.
    ASSERT_TRUE(std::move(tx).commit());
  }
  EXPECT_FALSE(fs::exists(p / "old"));
  EXPECT_EQ(read_file(p / "mod.txt"), "after");
  EXPECT_TRUE(s.temp_is_empty());
  EXPECT_THAT(log.text(), Not(HasSubstr("rolling back")));
}

TEST(Transaction, ReleasedUntouchedStillSaysItRollsBack) {
  Scratch s;
  LogCapture log;
  { Transaction tx(s.prefix, s.temp); }
  EXPECT_THAT(log.text(), HasSubstr("rolling back changes"));
}

TEST(Transaction, RefusesPathsThatLeaveThePrefix) {
  Scratch s;
  write_file(s / "src.txt", "payload");
  fs::create_directories(s / "outside");
  write_file(s.prefix.path / "inside/victim.txt", "victim");
  auto before = snapshot(s.dir.path());
  // The list holds empty, absolute, and escaping paths, plus bare "." and "..", "./x", a
  // drive-letter form and doubled slashes. Each must be refused by every operation, even "./x",
  // which names a place inside the prefix.
  const std::vector<std::string> bad = {"", "/abs/x", "../outside/x", "inside/../../outside/x", "..",
                                        ".", "./x", "C:x", "inside//..//..//outside"};
  LogCapture log;
  for (const auto& rel : bad) {
    SCOPED_TRACE(rel);
    Transaction tx(s.prefix, s.temp);
    std::vector<Result<void>> results;
    auto added = tx.add_file("zezid", rel);
    // add_file returns a file rather than void, so its result is converted to sit in the same
    // vector.
    results.push_back(added ? Result<void>() : std::unexpected(added.error()));
    results.push_back(tx.copy_file("zezid", rel, s / "src.txt"));
    results.push_back(tx.copy_dir("zezid", rel, s / "outside"));
    results.push_back(tx.move_file("zezid", rel, s / "src.txt"));
    results.push_back(tx.remove_file("zezid", rel));
    results.push_back(tx.remove_dir("zezid", rel));
    results.push_back(tx.modify_file(rel));
    for (const auto& r : results) {
      ASSERT_FALSE(r.has_value());
      EXPECT_THAT(r.error().message(), HasSubstr("refusing path outside the installation directory"));
    }
  }
  // The whole scratch tree, not just the prefix, must be unchanged.
  EXPECT_EQ(snapshot(s.dir.path()), before);
}

TEST(Transaction, RefusesPathsThroughLinksInThePrefix) {
  Scratch s;
  write_file(s / "outside/victim.txt", "victim");
  write_file(s / "src.txt", "payload");
  fs::create_directories(s.prefix.path / "lib");
  // lib/evil is a directory link inside the prefix that points outside it.
  fs::create_directory_symlink(s / "outside", s.prefix.path / "lib/evil");
  auto before = snapshot(s.dir.path());
  {
    Transaction tx(s.prefix, s.temp);
    const std::string want = "refusing path through the symbolic link 'lib/evil': 'lib/evil/victim.txt'";
    EXPECT_EQ(test::failure(tx.remove_file("zezid", "lib/evil/victim.txt")).message(), want);
    EXPECT_EQ(test::failure(tx.modify_file("lib/evil/victim.txt")).message(), want);
    EXPECT_EQ(test::failure(tx.copy_file("zezid", "lib/evil/new.txt", s / "src.txt")).message(),
              "refusing path through the symbolic link 'lib/evil': 'lib/evil/new.txt'");
    // The link itself is an ordinary entry of the prefix.
    ASSERT_TRUE(tx.remove_file("zezid", "lib/evil"));
    ASSERT_TRUE(std::move(tx).commit());
  }
  EXPECT_EQ(read_file(s / "outside/victim.txt"), "victim");
  EXPECT_FALSE(fs::exists(s / "outside/new.txt"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(s.prefix.path / "lib/evil")));
}

TEST(Transaction, ConflictsAndMissingPathsAreRefusedAndLeaveNothing) {
  Scratch s;
  const fs::path& p = s.prefix.path;
  write_file(p / "file", "f");
  fs::create_directories(p / "dir");
  fs::create_symlink(s / "nowhere", p / "dangling");
  auto before = snapshot(p);
  LogCapture log;
  {
    Transaction tx(s.prefix, s.temp);
    // A dangling link counts as an existing entry, just as a file or directory does.
    for (const char* rel : {"file", "dir", "dangling"}) {
      SCOPED_TRACE(rel);
      auto r = tx.add_file("zezid", rel);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), fmt::format("failed to install component: 'zezid', detected conflict: '{}'", rel));
    }
    auto missing = tx.remove_file("zezid", "no/such");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "failure removing component 'zezid', directory does not exist: 'no/such'");
    EXPECT_FALSE(tx.remove_dir("zezid", "no/such").has_value());
    // Nothing refused made a backup.
    EXPECT_TRUE(s.temp_is_empty());
  }
  EXPECT_FALSE(fs::exists(s / "nowhere"));  // nothing written through the link
  EXPECT_EQ(snapshot(p), before);
}

TEST(Transaction, RollbackRemovesTheDirectoriesItMadeOnlyWhileEmpty) {
  Scratch s;
  const fs::path& p = s.prefix.path;
  LogCapture log;
  {
    Transaction tx(s.prefix, s.temp);
    ASSERT_TRUE(write_new(tx, "made/deep/new.txt", "new"));
    ASSERT_TRUE(write_new(tx, "other/new.txt", "new"));
    // A file the transaction did not make keeps made/deep from being removed on rollback. The
    // folder other is empty and is removed.
    write_file(p / "made/deep/theirs.txt", "someone else's");
  }
  EXPECT_FALSE(fs::exists(p / "made/deep/new.txt"));
  EXPECT_EQ(read_file(p / "made/deep/theirs.txt"), "someone else's");
  EXPECT_FALSE(fs::exists(p / "other"));
}

// Exclusive creation is what keeps a file or link that appears at the path
// after the transaction looked from being written through.
TEST(OutputFile, CreateNewNeverOpensAnExistingEntry) {
  Scratch s;
  write_file(s / "file", "theirs");
  fs::create_symlink(s / "target", s / "dangling");
  for (const char* name : {"file", "dangling"}) {
    SCOPED_TRACE(name);
    // create_new must fail with EEXIST on an existing file and on a dangling link, and must never
    // create the link's target.
    auto f = OutputFile::create_new(s / name);
    ASSERT_FALSE(f.has_value());
    ASSERT_NE(f.error().find<IoError>(), nullptr);
    EXPECT_EQ(f.error().find<IoError>()->code, EEXIST);
  }
  EXPECT_EQ(read_file(s / "file"), "theirs");
  EXPECT_FALSE(fs::exists(s / "target"));

  auto fresh = OutputFile::create_new(s / "fresh");
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->write("new"));
  ASSERT_TRUE(fresh->close());
  EXPECT_EQ(read_file(s / "fresh"), "new");
}

TEST(Transaction, ModifyingADirectoryKeepsNoBackupAndLeavesIt) {
  Scratch s;
  write_file(s.prefix.path / "d/inner.txt", "i");
  auto before = snapshot(s.prefix.path);
  {
    Transaction tx(s.prefix, s.temp);
    // A directory gets no backup, so temp stays empty and rollback leaves the directory as it is.
    ASSERT_TRUE(tx.modify_file("d"));
    EXPECT_TRUE(s.temp_is_empty());
  }
  EXPECT_EQ(snapshot(s.prefix.path), before);
}

// The journal stays too, so the next change of the toolchain finishes the
// rollback once the obstacle is gone.
TEST(Transaction, AFailedRestoreKeepsItsBackupAndJournalAndTheRestIsStillUndone) {
  Scratch s;
  const fs::path& p = s.prefix.path;
  write_file(p / "d/x.txt", "precious");
  LogCapture log;
  {
    Transaction tx(s.prefix, s.temp);
    ASSERT_TRUE(write_new(tx, "first.txt", "older change"));
    ASSERT_TRUE(tx.remove_file("zezid", "d/x.txt"));
    // Something else puts a file where the directory was: the backup cannot go back.
    fs::remove(p / "d");
    write_file(p / "d", "in the way");
  }
  const std::string& text = log.text();
  EXPECT_THAT(text, HasSubstr("rolling back changes"));
  EXPECT_THAT(text, HasSubstr("could not rename 'component' file from"));
  // The failed restore does not stop the older record, first.txt, from being undone.
  EXPECT_FALSE(fs::exists(p / "first.txt"));  // the older record was still undone

  // The kept backup's path is read from the log, between the quotes after the marker text.
  auto at = text.find("its backup is kept at '");
  ASSERT_NE(at, std::string::npos) << text;
  at += std::string_view("its backup is kept at '").size();
  fs::path kept = text.substr(at, text.find('\'', at) - at);
  EXPECT_EQ(read_file(kept), "precious");

  ASSERT_TRUE(fs::exists(Journal::path_for(p)));
  fs::remove(p / "d");
  // Once d is a directory again, recovery can restore the file, then delete the journal and the
  // backup.
  fs::create_directory(p / "d");
  auto recovered = recover_interrupted_change(p);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_alternate_string();
  EXPECT_EQ(read_file(p / "d/x.txt"), "precious");
  EXPECT_FALSE(fs::exists(Journal::path_for(p)));
  EXPECT_TRUE(s.temp_is_empty());
}

// Makes the operations named in `failing` fail while it lives, as a file
// system that refuses them would.
struct StuckJournal {
  // Failures are armed for this object's lifetime and disarmed by the destructor, so only code
  // inside its scope sees them.
  explicit StuckJournal(const char* failing) { utils::arm_test_failures(failing); }
  ~StuckJournal() { utils::arm_test_failures(std::nullopt); }
};

// A change that removes a file and adds one at its place, and adds another.
void change(Transaction& tx, const fs::path& p) {
  ASSERT_TRUE(tx.remove_file("zezid", "bin/tool"));
  ASSERT_TRUE(write_new(tx, "bin/tool", "new tool"));
  ASSERT_TRUE(write_new(tx, "share/new.txt", "new"));
  EXPECT_EQ(read_file(p / "bin/tool"), "new tool");
}

// A journal that cannot be deleted is marked committed: the change stays
// whole whatever runs next, and its backups go.
TEST(Transaction, ACommitWhoseJournalCannotBeDeletedIsNeverUndone) {
  Scratch s;
  const fs::path& p = s.prefix.path;
  write_file(p / "bin/tool", "old tool");
  {
    // Only journal removal fails, so commit marks the journal committed instead and succeeds.
    StuckJournal stuck("journal-remove");
    Transaction tx(s.prefix, s.temp);
    change(tx, p);
    ASSERT_TRUE(std::move(tx).commit());
  }
  ASSERT_TRUE(fs::exists(Journal::path_for(p)));
  const auto after = snapshot(p);
  EXPECT_EQ(read_file(p / "bin/tool"), "new tool");
  EXPECT_TRUE(s.temp_is_empty());

  auto recovered = recover_interrupted_change(p);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_alternate_string();
  // Recovery of a committed journal returns false, changes nothing, and deletes the journal.
  EXPECT_FALSE(*recovered);
  EXPECT_EQ(snapshot(p), after);
  EXPECT_FALSE(fs::exists(Journal::path_for(p)));
}

// A journal that can be neither deleted nor marked would have the next run
// undo the change: the commit fails and the change is rolled back now, which
// tries again to delete the journal. One that still stays is undone again
// by the next run, which changes nothing.
TEST(Transaction, ACommitWhoseJournalCanBeNeitherDeletedNorMarkedFailsAndRollsBack) {
  struct Case {
    const char* name;
    const char* failing;
    bool journal_stays;
  };
  const Case cases[] = {
      {"the second deletion fails too", "journal-remove,journal-mark", true},
      {"the second deletion succeeds", "journal-remove-once,journal-mark", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const fs::path& p = s.prefix.path;
    write_file(p / "bin/tool", "old tool");
    const auto before = snapshot(p);
    LogCapture log;
    {
      StuckJournal stuck(c.failing);
      Transaction tx(s.prefix, s.temp);
      change(tx, p);
      auto committed = std::move(tx).commit();
      ASSERT_FALSE(committed.has_value());
      // The commit error names the journal path, and its cause chain holds the underlying removal
      // failure.
      EXPECT_THAT(committed.error().message(), HasSubstr("its journal '" + Journal::path_for(p).string() +
                                                         "' can be neither deleted nor marked committed"));
      EXPECT_THAT(committed.error().to_alternate_string(), HasSubstr("could not remove 'journal' file"));
    }
    EXPECT_THAT(log.text(), HasSubstr("rolling back changes"));
    EXPECT_EQ(snapshot(p), before);
    ASSERT_EQ(fs::exists(Journal::path_for(p)), c.journal_stays);
    if (!c.journal_stays) {
      EXPECT_TRUE(s.temp_is_empty());
      continue;
    }

    // A journal that stays is undone again by recovery, which leaves the already restored prefix
    // unchanged.
    auto recovered = recover_interrupted_change(p);
    ASSERT_TRUE(recovered.has_value()) << recovered.error().to_alternate_string();
    EXPECT_EQ(snapshot(p), before);
    EXPECT_FALSE(fs::exists(Journal::path_for(p)));
    EXPECT_TRUE(s.temp_is_empty());
  }
}

// Memory that runs out while a change rolls back ends neither the process
// nor the change's record of itself: the journal and every backup stay for
// the next run, which finishes the undo.
TEST(Transaction, MemoryRunningOutInTheRollbackLeavesTheUndoToTheNextRun) {
  Scratch s;
  const fs::path& p = s.prefix.path;
  write_file(p / "bin/tool", "old tool");
  const auto before = snapshot(p);
  {
    // no_memory is declared before tx, so it is destroyed after it. tx's rollback therefore runs
    // while allocations fail.
    std::optional<morvel::test::FailAllocations> no_memory;
    Transaction tx(s.prefix, s.temp);
    change(tx, p);
    // Allocation failure is armed only after the change is made, so only the rollback meets it.
    no_memory.emplace(morvel::test::AllocationFailure{});
  }
  ASSERT_TRUE(fs::exists(Journal::path_for(p)));
  EXPECT_FALSE(s.temp_is_empty());  // the backup of bin/tool

  // Recovery runs after the allocation failure has ended, and puts the prefix back to the snapshot
  // taken before the change.
  auto recovered = recover_interrupted_change(p);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_alternate_string();
  EXPECT_EQ(snapshot(p), before);
  EXPECT_FALSE(fs::exists(Journal::path_for(p)));
  EXPECT_TRUE(s.temp_is_empty());
}

}  // namespace
}  // namespace morvel::dist::component
