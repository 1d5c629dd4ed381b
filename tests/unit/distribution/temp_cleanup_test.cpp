#include "distribution/component/temp_cleanup.hpp"

#include <gtest/gtest.h>

#include "dist_support.hpp"

namespace morvel::dist::component {
namespace {

using namespace morvel::dist::test;

// What a killed process left: backups its journal names (the recovery of
// its change needs them, so they stay), and items it named nowhere (they
// go). A journal that cannot be read keeps everything.
TEST(TempCleanup, BackupsAJournalNamesStayUntilItIsRecovered) {
  morvel::test::ScratchDir dir;
  const fs::path toolchains = dir / "toolchains";
  const fs::path tmp = dir / "tmp";
  fs::create_directories(toolchains / "stable");
  utils::temp::Context temp(tmp, "");
  // No owner file: the process that made these has ended.
  write_file(tmp / "deaddeaddeaddead-aaaaaaaaaaaaaaaa_file", "removed file");
  write_file(tmp / "deaddeaddeaddead-bbbbbbbbbbbbbbbb_dir" / "bk" / "x", "removed tree");
  write_file(tmp / "deaddeaddeaddead-cccccccccccccccc_dir" / "unpacked", "");
  write_file(toolchains / ".stable.journal",
             "morvel transaction journal 1\nexisting\n"
             "file-removed\tbin/zezid\t" + (tmp / "deaddeaddeaddead-aaaaaaaaaaaaaaaa_file").string() + "\n"
             "dir-removed\tshare/doc\t" + (tmp / "deaddeaddeaddead-bbbbbbbbbbbbbbbb_dir").string() + "\n"
             "file-added\tbin/new\t\n");
  const auto named = snapshot(tmp / "deaddeaddeaddead-bbbbbbbbbbbbbbbb_dir");

  // Damaged: what it names cannot be told, so nothing goes.
  write_file(toolchains / ".other.journal", "not a journal\n");
  ASSERT_TRUE(remove_ended_temp_items(temp, toolchains));
  EXPECT_TRUE(fs::exists(tmp / "deaddeaddeaddead-cccccccccccccccc_dir"));

  fs::remove(toolchains / ".other.journal");
  ASSERT_TRUE(remove_ended_temp_items(temp, toolchains));
  EXPECT_EQ(read_file(tmp / "deaddeaddeaddead-aaaaaaaaaaaaaaaa_file"), "removed file");
  EXPECT_EQ(snapshot(tmp / "deaddeaddeaddead-bbbbbbbbbbbbbbbb_dir"), named);
  EXPECT_FALSE(fs::exists(tmp / "deaddeaddeaddead-cccccccccccccccc_dir"));

  // Recovered: the journal is gone, and so may the backups go.
  fs::remove(toolchains / ".stable.journal");
  ASSERT_TRUE(remove_ended_temp_items(temp, toolchains));
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace morvel::dist::component
