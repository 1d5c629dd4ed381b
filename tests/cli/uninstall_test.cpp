// `toolchain uninstall` that does not run to its end: stopped by a signal
// half-way through deleting the files, or meeting a file it cannot delete.
// Either way the toolchain is gone rather than listed with files missing,
// and the next `toolchain install` installs it whole; what the deletion left
// goes with a later change's clean-up.
//
// The moment comes from MORVEL_TEST_ONLY_HOLD_AT ("removing-tree": the
// first file of the toolchain deleted, the others still there); a file that
// cannot be deleted, even by root, is one marked immutable. Every run has a
// generous time limit (HANG_LIMIT): a hang fails the test. Last, a
// toolchains folder on another file system, which no rename can leave.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "cli/manager_names.hpp"
#include "platform/file_lock.hpp"
#include "support/dist_tree.hpp"
#include "support/toolchain_home.hpp"
#include "unit/distribution/dist_support.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

struct Fixture {
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  std::map<std::string, std::string> clean;  // stable as an uninterrupted install leaves it

  Fixture() {
    tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
    expect_ran(morvel({"toolchain", "install", "stable"}));
    clean = dist::test::snapshot(toolchain());
  }

  RunOptions options(std::vector<std::string> args, Env extra = {}) const {
    extra["MORVEL_DIST_SERVER"] = tree.server();
    extra["CI"] = "1";  // no self update: morvel itself is not installed here
    extra["MORVEL_CONCURRENT_DOWNLOADS"] = "1";  // one order of component records
    RunOptions opts = h.options(std::move(args), extra);
    opts.arg0 = "morvel";
    opts.time_limit = HANG_LIMIT;
    return opts;
  }
  RunResult morvel(std::vector<std::string> args, Env extra = {}) const {
    return run_program(morvel_exe(), options(std::move(args), std::move(extra)));
  }
  fs::path toolchain() const { return h.morvel / "toolchains" / STABLE; }

  static void expect_ran(const RunResult& r) {
    EXPECT_FALSE(r.timed_out) << "hung; stderr so far:\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }

  // Not listed, and the next install installs every file again.
  void expect_gone_then_installed_whole() const {
    RunResult list = morvel({"toolchain", "list"});
    expect_ran(list);
    EXPECT_EQ(list.out.find(STABLE), std::string::npos) << list.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(toolchain())));

    RunResult install = morvel({"toolchain", "install", "stable"});
    expect_ran(install);
    EXPECT_NE(install.out.find(STABLE + " installed"), std::string::npos) << install.out;
    EXPECT_EQ(dist::test::snapshot(toolchain()), clean);
    RunResult proxy = h.run_proxy("zezid", {"--version"}, {{"CI", "1"}});
    EXPECT_EQ(proxy.exit_code, 0) << proxy.err;
  }
};

// Marks a file immutable for as long as it lives: no one may delete it. The
// file is held open, so the mark goes wherever the file is moved.
class Immutable {
 public:
  explicit Immutable(const fs::path& file) : m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    m_set = m_fd >= 0 && set(FS_IMMUTABLE_FL);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  ~Immutable() {
    clear();
    if (m_fd >= 0) ::close(m_fd);
  }
  bool is_set() const { return m_set; }
  void clear() { m_set = m_set && !set(0); }

 private:
  bool set(int flags) const {
    int now = 0;
    if (::ioctl(m_fd, FS_IOC_GETFLAGS, &now) != 0) return false;
    now = (now & ~FS_IMMUTABLE_FL) | flags;
    return ::ioctl(m_fd, FS_IOC_SETFLAGS, &now) == 0;
  }
  int m_fd;
  bool m_set = false;
};

TEST(ToolchainUninstallExe, AnInterruptedUninstallLeavesTheToolchainGone) {
  for (int sig : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    Fixture f;
    const fs::path hold = f.h.scratch / "hold";
    auto held = platform::LockedFile::lock_writers(hold);
    ASSERT_TRUE(held.has_value());
    RunningProgram uninstall(morvel_exe(), f.options({"toolchain", "uninstall", "stable"},
                                                     {{"MORVEL_TEST_ONLY_HOLD_AT", "removing-tree " + hold.string()}}));
    ASSERT_TRUE(uninstall.wait_until_blocked_on({hold})) << "never began deleting files";
    ASSERT_EQ(::kill(uninstall.pid(), sig), 0);
    RunResult killed = uninstall.wait();
    ASSERT_EQ(killed.exit_code, 128 + sig) << killed.err;
    EXPECT_FALSE(holds_nothing(f.h.morvel / "tmp"));

    f.expect_gone_then_installed_whole();
    // The install cleared what the killed uninstall left.
    EXPECT_TRUE(holds_nothing(f.h.morvel / "tmp"));
  }
}

TEST(ToolchainUninstallExe, AFileThatCannotBeDeletedLeavesTheToolchainGone) {
  Fixture f;
  Immutable stuck(f.toolchain() / "bin/zezid");
  if (!stuck.is_set()) GTEST_SKIP() << "this file system cannot mark a file immutable";

  RunResult r = f.morvel({"toolchain", "uninstall", "stable"});
  Fixture::expect_ran(r);
  EXPECT_TRUE(contains(r.err, "warn: could not delete every file of the toolchain")) << r.err;
  EXPECT_TRUE(contains(r.err, "info: toolchain " + STABLE + " uninstalled\n")) << r.err;
  f.expect_gone_then_installed_whole();

  // What stayed goes with a later change's clean-up, once it can be deleted.
  EXPECT_FALSE(holds_nothing(f.h.morvel / "tmp"));
  stuck.clear();
  Fixture::expect_ran(f.morvel({"component", "add", "zarn-src"}));
  EXPECT_TRUE(holds_nothing(f.h.morvel / "tmp"));
}

// A toolchains folder reached through a link onto another file system cannot
// be left with a rename into the temporary area: the toolchain is deleted
// where it is, and nothing is left in the temporary area. The other file
// system is /dev/shm's, where it is one.
TEST(ToolchainUninstallExe, OnAnotherFileSystemTheToolchainIsDeletedWhereItIs) {
  const fs::path shm = "/dev/shm";
  struct stat here {}, there {};
  if (::stat(fs::temp_directory_path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev || ::access(shm.c_str(), W_OK | X_OK) != 0)
    GTEST_SKIP() << "/dev/shm is no other file system that can be written here";
  Fixture f;
  ScratchDir other(shm);
  const fs::path toolchains = f.h.morvel / "toolchains";
  fs::copy(toolchains, other.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove_all(toolchains);
  fs::create_directory_symlink(other.path(), toolchains);

  RunResult r = f.morvel({"toolchain", "uninstall", "stable"});
  Fixture::expect_ran(r);
  EXPECT_TRUE(contains(r.err, "info: toolchain " + STABLE + " uninstalled\n")) << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(other / STABLE)));
  EXPECT_TRUE(holds_nothing(f.h.morvel / "tmp"));
  RunResult list = f.morvel({"toolchain", "list"});
  Fixture::expect_ran(list);
  EXPECT_FALSE(contains(list.out, STABLE)) << list.out;
}

}  // namespace
}  // namespace morvel::test
