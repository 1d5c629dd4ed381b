// The recovery of a journal that a killed process left: each kind of step,
// whether it was made or only written ahead (the journal names a step before
// it is begun), is undone back to the toolchain as it was, with no backup
// left in the temporary area and no journal.
#include "distribution/component/journal.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dist_support.hpp"

namespace morvel::dist::component {
namespace {

using namespace morvel::dist::test;
using ::testing::HasSubstr;

enum class BackupKind { None, File, Dir, Copy };

struct StepCase {
  const char* name;
  StepKind kind;
  const char* path;
  BackupKind backup;
  // Makes the step, as the transaction does, once it is journalled.
  std::function<void(const fs::path& prefix, const fs::path& backup)> make;
};

TEST(Journal, RecoveryUndoesEachKindOfStepWhetherOrNotItHappened) {
  const std::vector<StepCase> cases = {
      {"file added", StepKind::FileAdded, "bin/new.txt", BackupKind::None,
       [](const fs::path& p, const fs::path&) { write_file(p / "bin/new.txt", "new"); }},
      {"directory added", StepKind::DirAdded, "bin/tree", BackupKind::None,
       [](const fs::path& p, const fs::path&) { write_file(p / "bin/tree/deep/a.txt", "a"); }},
      {"file removed", StepKind::FileRemoved, "old.txt", BackupKind::File,
       [](const fs::path& p, const fs::path& b) { fs::rename(p / "old.txt", b); }},
      {"directory removed", StepKind::DirRemoved, "olddir", BackupKind::Dir,
       [](const fs::path& p, const fs::path& b) { fs::rename(p / "olddir", b / "bk"); }},
      {"file modified", StepKind::FileModified, "mod.txt", BackupKind::Copy,
       [](const fs::path& p, const fs::path&) {
         write_file(p / "mod.txt", "after");
         // A rewrite cut off between writing and renaming.
         write_file(p / ".mod.txt.abcdefgh.tmp", "half");
       }},
      {"file made by a modification", StepKind::FileModified, "bin/record.txt", BackupKind::None,
       [](const fs::path& p, const fs::path&) { write_file(p / "bin/record.txt", "written by the caller"); }},
      {"directory created", StepKind::DirCreated, "made", BackupKind::None,
       [](const fs::path& p, const fs::path&) { fs::create_directory(p / "made"); }},
  };
  for (const auto& c : cases) {
    for (bool happened : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, happened ? "made" : "written ahead only"));
      Scratch s;
      const fs::path& p = s.prefix.path;
      write_file(p / "old.txt", "old");
      write_file(p / "olddir/x/y.txt", "old tree");
      write_file(p / "mod.txt", "before");
      fs::create_directories(p / "bin");
      const auto before = snapshot(p);

      // The backup is made before the step is journalled.
      std::optional<utils::temp::File> file;
      std::optional<utils::temp::Dir> dir;
      fs::path backup;
      if (c.backup == BackupKind::File || c.backup == BackupKind::Copy) {
        file.emplace(*s.temp->new_file());
        backup = file->path();
        if (c.backup == BackupKind::Copy) fs::copy_file(p / c.path, backup, fs::copy_options::overwrite_existing);
      } else if (c.backup == BackupKind::Dir) {
        dir.emplace(*s.temp->new_directory());
        backup = dir->path();
      }
      {
        Journal journal(p);
        ASSERT_TRUE(journal.write(JournalStep{c.kind, c.path, backup}));
        journal.keep();
      }
      if (happened) c.make(p, backup);
      // The dead process's owners never run: what the recovery leaves stays.
      if (file) (void)std::move(*file).release();
      if (dir) (void)std::move(*dir).release();

      auto recovered = recover_interrupted_change(p);
      ASSERT_TRUE(recovered.has_value()) << recovered.error().to_alternate_string();
      EXPECT_TRUE(*recovered);
      EXPECT_EQ(snapshot(p), before);
      EXPECT_FALSE(fs::exists(Journal::path_for(p)));
      EXPECT_TRUE(s.temp_is_empty());
    }
  }
}

// A first install: the toolchain's folder did not exist before the change,
// and goes with it.
TEST(Journal, RecoveryOfAFirstInstallRemovesTheFolderItMade) {
  for (bool happened : {false, true}) {
    SCOPED_TRACE(happened ? "made" : "written ahead only");
    Scratch s;
    const fs::path& p = s.prefix.path;
    fs::remove(p);
    {
      Journal journal(p);
      ASSERT_TRUE(journal.write(JournalStep{StepKind::DirCreated, "bin", {}}));
      ASSERT_TRUE(journal.write(JournalStep{StepKind::FileAdded, "bin/zezid", {}}));
      journal.keep();
    }
    if (happened) write_file(p / "bin/zezid", "tool");
    ASSERT_TRUE(recover_interrupted_change(p).has_value());
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(fs::exists(Journal::path_for(p)));
  }
}

// A journal that outlives its undo (its file could not be deleted) is undone
// again by the next run: that changes nothing, even where a newer step made
// a path that an older one then put back.
TEST(Journal, UndoingTwiceChangesNothing) {
  struct Case {
    const char* name;
    // Makes the steps of a change at the prefix and journals them.
    std::function<void(const fs::path& prefix, Journal& journal, utils::temp::Context& temp)> change;
  };
  auto backup_file = [](utils::temp::Context& temp) { return std::move(*temp.new_file()).release(); };
  const std::vector<Case> cases = {
      {"a file removed, then added at the same path",
       [&](const fs::path& p, Journal& j, utils::temp::Context& temp) {
         fs::path b = backup_file(temp);
         ASSERT_TRUE(j.write({StepKind::FileRemoved, "bin/tool", b}));
         fs::rename(p / "bin/tool", b);
         ASSERT_TRUE(j.write({StepKind::FileAdded, "bin/tool", {}}));
         write_file(p / "bin/tool", "replacement");
       }},
      {"a folder removed, then made again with the same file in it",
       [&](const fs::path& p, Journal& j, utils::temp::Context& temp) {
         fs::path b = std::move(*temp.new_directory()).release();
         ASSERT_TRUE(j.write({StepKind::DirRemoved, "share", b}));
         fs::rename(p / "share", b / "bk");
         ASSERT_TRUE(j.write({StepKind::DirCreated, "share", {}}));
         ASSERT_TRUE(j.write({StepKind::FileAdded, "share/doc.txt", {}}));
         write_file(p / "share/doc.txt", "replacement");
       }},
      {"a record made, then rewritten",
       [&](const fs::path& p, Journal& j, utils::temp::Context& temp) {
         ASSERT_TRUE(j.write({StepKind::FileModified, "lib/record", {}}));
         write_file(p / "lib/record", "first");
         fs::path b = backup_file(temp);
         fs::copy_file(p / "lib/record", b, fs::copy_options::overwrite_existing);
         ASSERT_TRUE(j.write({StepKind::FileModified, "lib/record", b}));
         write_file(p / "lib/record", "second");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const fs::path& p = s.prefix.path;
    write_file(p / "bin/tool", "original");
    write_file(p / "share/doc.txt", "original doc");
    fs::create_directories(p / "lib");
    const auto before = snapshot(p);
    {
      Journal journal(p);
      c.change(p, journal, *s.temp);
      journal.keep();
    }
    const fs::path journal = Journal::path_for(p);
    const std::string text = read_file(journal);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      auto recovered = recover_interrupted_change(p);
      ASSERT_TRUE(recovered.has_value()) << recovered.error().to_alternate_string();
      EXPECT_EQ(snapshot(p), before);
      // As if its deletion had failed.
      write_file(journal, text);
    }
    EXPECT_TRUE(s.temp_is_empty());
  }
}

// A step that cannot be restored fails the recovery: the journal and every
// backup stay for a later run, the older steps are still undone, and the
// error says why.
TEST(Journal, AStepThatCannotBeRestoredKeepsTheJournalAndTheBackups) {
  struct Case {
    const char* name;
    StepKind kind;
    const char* path;
    // Makes the step with its backup, then spoils it; returns the backup
    // that must stay, if any.
    std::function<std::optional<fs::path>(const fs::path& prefix, const fs::path& backup)> spoil;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a modified file's path is now a folder with files", StepKind::FileModified, "mod.txt",
       [](const fs::path& p, const fs::path& b) -> std::optional<fs::path> {
         fs::copy_file(p / "mod.txt", b, fs::copy_options::overwrite_existing);
         fs::remove(p / "mod.txt");
         write_file(p / "mod.txt/inside", "in the way");
         return b;
       },
       "could not rename 'component' file"},
      {"a removed file whose backup is gone too", StepKind::FileRemoved, "old.txt",
       [](const fs::path& p, const fs::path& b) -> std::optional<fs::path> {
         fs::rename(p / "old.txt", b);
         fs::remove(b);
         return std::nullopt;
       },
       "it is missing and so is its backup"},
      {"a removed folder whose backup is gone too", StepKind::DirRemoved, "olddir",
       [](const fs::path& p, const fs::path& b) -> std::optional<fs::path> {
         fs::rename(p / "olddir", b / "bk");
         fs::remove_all(b / "bk");
         return std::nullopt;
       },
       "it is missing and so is its backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const fs::path& p = s.prefix.path;
    write_file(p / "mod.txt", "before");
    write_file(p / "old.txt", "old");
    write_file(p / "olddir/x.txt", "old tree");
    fs::path backup = c.kind == StepKind::DirRemoved ? std::move(*s.temp->new_directory()).release()
                                                     : std::move(*s.temp->new_file()).release();
    {
      Journal journal(p);
      ASSERT_TRUE(journal.write({StepKind::FileAdded, "older.txt", {}}));
      write_file(p / "older.txt", "added by an older step");
      ASSERT_TRUE(journal.write({c.kind, c.path, backup}));
      journal.keep();
    }
    auto kept = c.spoil(p, backup);

    LogCapture log;
    auto recovered = recover_interrupted_change(p);
    ASSERT_FALSE(recovered.has_value());
    const std::string text = recovered.error().to_alternate_string();
    EXPECT_THAT(text, HasSubstr("could not undo an interrupted change")) << text;
    EXPECT_THAT(text, HasSubstr(c.error)) << text;
    EXPECT_THAT(log.text(), HasSubstr(c.error));
    EXPECT_TRUE(fs::exists(Journal::path_for(p)));
    if (kept) {
      EXPECT_EQ(read_file(*kept), "before");
    }
    EXPECT_FALSE(fs::exists(p / "older.txt"));
  }
}

// A journal whose steps name anything but paths inside its toolchain, or
// backups anywhere but directly in the home's temporary area, was not
// written by a change: it is damaged, it stays, and nothing anywhere is
// touched, not even the steps that look sound.
TEST(Journal, AJournalNamingAnythingOutsideItsFoldersIsDamagedAndTouchesNothing) {
  struct Case {
    const char* name;
    // Plants what the step needs; returns the step's line.
    std::function<std::string(const fs::path& home, const fs::path& prefix)> step;
  };
  const std::vector<Case> cases = {
      {"a backup outside the home",
       [](const fs::path& home, const fs::path&) { return "file-removed\tbin/x\t" + (home / "user/USERFILE").string(); }},
      {"a backup outside the home, with no temporary area",
       [](const fs::path& home, const fs::path&) {
         fs::remove(home / "tmp");
         return "file-removed\tbin/x\t" + (home / "user/USERFILE").string();
       }},
      {"an empty backup outside the home",
       [](const fs::path& home, const fs::path&) { return "file-removed\tbin/tool\t" + (home / "user/empty").string(); }},
      {"a backup climbing out of the temporary area",
       [](const fs::path& home, const fs::path&) { return "file-removed\tbin/x\t" + (home / "tmp/../user/USERFILE").string(); }},
      {"a backup below the temporary area",
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(home / "tmp/sub");
         write_file(home / "tmp/sub/USERFILE", "not a backup");
         return "file-removed\tbin/x\t" + (home / "tmp/sub/USERFILE").string();
       }},
      {"a backup in a folder linked from the temporary area",
       [](const fs::path& home, const fs::path&) {
         fs::create_directory_symlink(home / "user", home / "tmp/lnk");
         return "file-removed\tbin/x\t" + (home / "tmp/lnk/USERFILE").string();
       }},
      {"a backup that is a link in the temporary area",
       [](const fs::path& home, const fs::path&) {
         fs::create_directory_symlink(home / "user", home / "tmp/aaaaaaaaaaaaaaaa_dir");
         return "dir-removed\tshare\t" + (home / "tmp/aaaaaaaaaaaaaaaa_dir").string();
       }},
      {"a backup cut short by a NUL",
       [](const fs::path& home, const fs::path&) {
         return "file-removed\tbin/x\t" + (home / "tmp").string() + std::string(1, '\0') + "/aaaaaaaaaaaaaaaa_file";
       }},
      {"a step climbing out of the toolchain",
       [](const fs::path&, const fs::path&) { return std::string("file-added\t../../user/USERFILE\t"); }},
      {"a step through a link in the toolchain",
       [](const fs::path& home, const fs::path& p) {
         fs::create_directory_symlink(home / "user", p / "lnk");
         return std::string("file-added\tlnk/USERFILE\t");
       }},
      {"a step with an escape byte",
       [](const fs::path&, const fs::path& p) {
         write_file(p / "bin/\x1b]0;x", "");
         return std::string("file-added\tbin/\x1b]0;x\t");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const fs::path& p = s.prefix.path;
    write_file(p / "bin/tool", "tool");
    write_file(p / "bin/new", "added by the change");
    write_file(s / "user/USERFILE", "the user's");
    write_file(s / "user/empty", "");
    write_file(s / "user/bk/kept", "the user's tree");
    fs::create_directories(s / "tmp");
    // A sound step first: undoing it would remove "bin/new".
    write_file(Journal::path_for(p), "morvel transaction journal 1\nexisting\nfile-added\tbin/new\t\n" + c.step(s.dir.path(), p) + "\n");
    const auto before = snapshot(s.dir.path());

    auto recovered = recover_interrupted_change(p);
    EXPECT_EQ(snapshot(s.dir.path()), before);
    EXPECT_FALSE(recovered.has_value());
    if (!recovered) {
      EXPECT_THAT(recovered.error().to_alternate_string(),
                  HasSubstr("the journal '" + Journal::path_for(p).string() + "' of an interrupted change is damaged"));
    }
  }
}

// The temporary area may be reached through a link: a backup lies in it
// whichever way its path spells it.
TEST(Journal, BackupsInATemporaryAreaReachedThroughALinkAreRestored) {
  Scratch s;
  const fs::path& p = s.prefix.path;
  fs::create_directory(s / "elsewhere");
  fs::create_directory_symlink(s / "elsewhere", s / "tmp");
  write_file(p / "a.txt", "a");
  write_file(p / "b.txt", "b");
  const auto before = snapshot(p);
  const fs::path a = std::move(*s.temp->new_file()).release();
  const fs::path b = s / "elsewhere" / std::move(*s.temp->new_file()).release().filename();
  {
    Journal journal(p);
    ASSERT_TRUE(journal.write({StepKind::FileRemoved, "a.txt", a}));
    ASSERT_TRUE(journal.write({StepKind::FileRemoved, "b.txt", b}));
    journal.keep();
  }
  fs::rename(p / "a.txt", a);
  fs::rename(p / "b.txt", b);

  auto recovered = recover_interrupted_change(p);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_alternate_string();
  EXPECT_EQ(snapshot(p), before);
  EXPECT_TRUE(s.temp_is_empty());
}

}  // namespace
}  // namespace morvel::dist::component
