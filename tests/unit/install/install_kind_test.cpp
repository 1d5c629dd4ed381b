#include "install/install_kind.hpp"

#include <gtest/gtest.h>

#include "install/install_lock.hpp"
#include "local/toolchain.hpp"
#include "support/planted.hpp"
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

// Linking replaces the old toolchain of that name: a source reached through
// it, by any spelling, is refused with both named, and nothing is removed.
// The folder an old link names is no such source: linking to it again works.
TEST(LinkInstall, ASourceReachedThroughTheToolchainItReplacesIsRefused) {
  struct Case {
    const char* name;
    bool linked;  // "my" is a link to a user folder, not a folder of its own
    std::string source;  // "@" stands for the toolchains folder, "~" for the scratch folder
    const char* plant;  // a link "~/to" made to this path first, when not empty
  };
  const Case cases[] = {
      {"the folder itself", false, "@/my", ""},
      {"with a trailing separator", false, "@/my/", ""},
      {"with a dot", false, "@/my/.", ""},
      {"a folder inside it", false, "@/my/inner", ""},
      {"back into it", false, "@/my/inner/..", ""},
      {"through a link to it", false, "~/to", "@/my"},
      {"through a link to a folder inside it", false, "~/to/..", "@/my/inner"},
      {"through a link to the morvel home", false, "~/to/toolchains/my/inner", "@/.."},
      {"relative to the working folder", false, "../../../home/.morvel/toolchains/my", ""},
      {"the old link itself", true, "@/my", ""},
      {"through the old link", true, "@/my/inner", ""},
      {"through a link to the old link", true, "~/to", "@/my"},
  };
  auto expand = [](std::string text, const test::ToolchainHome& h) {
    if (text.starts_with("@")) return (h.morvel / "toolchains").string() + text.substr(1);
    if (text.starts_with("~")) return h.scratch.path().string() + text.substr(1);
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const fs::path toolchains = f.h.morvel / "toolchains";
    const fs::path folder = c.linked ? f.h.link_toolchain("my") : toolchains / "my";
    test::install_mock_tool(folder, "zezid");
    test::install_mock_tool(folder / "inner", "zezid");
    test::write_file(folder / "notes.txt", "the user's");
    if (*c.plant) fs::create_symlink(expand(c.plant, f.h), f.h.scratch / "to");
    const auto before = test::entries_of(toolchains);
    const fs::path source = f.h.work / expand(c.source, f.h);

    auto status = f.link(source, "my").install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_alternate_string(), "cannot link toolchain 'my' to '" + source.string() +
                                                        "': that path leads into '" + (toolchains / "my").string() +
                                                        "', which the link would replace");
    EXPECT_EQ(test::entries_of(toolchains), before);
    EXPECT_EQ(test::read_file(folder / "notes.txt"), "the user's");
    EXPECT_TRUE(fs::exists(folder / "inner" / "bin" / "zezid"));
  }

  Fixture f;
  const fs::path user = f.h.link_toolchain("my");
  ASSERT_TRUE(f.link(user / "." / "", "my").install());
  EXPECT_EQ(fs::read_symlink(f.h.morvel / "toolchains" / "my"), user / "." / "");
  EXPECT_TRUE(fs::exists(user / "bin" / "zezid"));
}

// The lock file cannot be used (here a folder stands at its path): the
// error names the lock file and gives the cause.
TEST(InstallLockFile, ThatCannotBeUsedIsReportedWithItsCause) {
  test::ToolchainHome h;
  const fs::path toolchains = h.morvel / "toolchains";
  fs::create_directories(toolchains / ".stable.lock");
  auto lock = InstallLock::acquire(toolchains, "stable");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().to_alternate_string(),
            "could not read install lock file: '" + (toolchains / ".stable.lock").string() +
                "': not a regular file");
}

}  // namespace
}  // namespace morvel::install
