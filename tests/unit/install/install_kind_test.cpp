#include "install/install_kind.hpp"

#include <gtest/gtest.h>

#include "install/install_lock.hpp"
#include "local/toolchain.hpp"
#include "support/toolchain_home.hpp"

namespace morvel::install {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  test::ToolchainHome h;
  Process process = Process::for_test(h.env());
  config::Cfg cfg = config::Cfg::from_env(h.work, config::Quiet::No, config::AllowAutoInstall::No, process).value();

  InstallKind link(const fs::path& source, const char* name) {
    return InstallKind(Link{source, *toolchain::CustomToolchainName::parse(name), &cfg});
  }
};

TEST(LinkInstall, LinksTheFolderUnderItsName) {
  Fixture f;
  test::install_mock_tool(f.h.scratch / "build", "zezid");
  auto kind = f.link(f.h.scratch / "build", "dev");
  EXPECT_EQ(kind.local_name_string(), "dev");
  EXPECT_EQ(kind.dest_path(), f.h.morvel / "toolchains" / "dev");
  auto status = std::move(kind).install();
  ASSERT_TRUE(status) << status.error().to_alternate_string();
  EXPECT_EQ(*status, local::UpdateSummaryStatus::installed());
  EXPECT_TRUE(fs::is_symlink(f.h.morvel / "toolchains" / "dev"));
  EXPECT_EQ(fs::read_symlink(f.h.morvel / "toolchains" / "dev"), f.h.scratch / "build");
}

TEST(LinkInstall, RelinkingReplacesOnlyTheOldLink) {
  Fixture f;
  auto old_dir = f.h.link_toolchain("dev");
  test::write_file(old_dir / "notes.txt", "the user's");
  test::install_mock_tool(f.h.scratch / "new-build", "zezid");
  ASSERT_TRUE(f.link(f.h.scratch / "new-build", "dev").install());
  EXPECT_EQ(fs::read_symlink(f.h.morvel / "toolchains" / "dev"), f.h.scratch / "new-build");
  EXPECT_EQ(test::read_file(old_dir / "notes.txt"), "the user's");
  EXPECT_TRUE(fs::exists(old_dir / "bin" / "zezid"));
}

TEST(LinkInstall, AMissingSourceIsNotInstallable) {
  Fixture f;
  auto status = f.link(f.h.scratch / "nowhere", "dev").install();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().to_alternate_string(), "toolchain 'dev' is not installable");
}

// The lock file cannot be made (here a folder stands at its path; a
// read-only file system is another such case): the error gives the cause.
TEST(InstallLockFile, ThatCannotBeMadeIsReportedWithItsCause) {
  test::ToolchainHome h;
  const fs::path toolchains = h.morvel / "toolchains";
  fs::create_directories(toolchains / ".stable.lock");
  auto lock = InstallLock::acquire(toolchains, "stable");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().to_alternate_string(),
            "could not write install lock file: '" + (toolchains / ".stable.lock").string() +
                "': Is a directory (os error 21)");
}

}  // namespace
}  // namespace morvel::install
