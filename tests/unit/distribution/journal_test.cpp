// The recovery of a journal that a killed process left: each kind of step,
// whether it was made or only written ahead (the journal names a step before
// it is begun), is undone back to the toolchain as it was, with no backup
// left in the temporary area and no journal.
#include "distribution/component/journal.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "dist_support.hpp"

namespace morvel::dist::component {
namespace {

using namespace morvel::dist::test;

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

}  // namespace
}  // namespace morvel::dist::component
