#include "utils/utils.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "errors/morvel_error.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "support/planted.hpp"
#include "support/scratch.hpp"
#include "support/thread_state.hpp"
#include "utils/cancel.hpp"
#include "utils/retry.hpp"

namespace morvel::utils {
namespace {

using test::ScratchDir;

std::string alt(const Result<void>& r) { return r ? "ok" : r.error().to_alternate_string(); }
template <class T>
std::string alt(const Result<T>& r) { return r ? "ok" : r.error().to_alternate_string(); }

TEST(Utils, ReadAndWriteFiles) {
  ScratchDir dir;
  const auto file = dir / "settings.toml";
  ASSERT_TRUE(write_file("settings", file, "version = \"12\"\n"));
  EXPECT_EQ(read_file("settings", file).value(), "version = \"12\"\n");
  ASSERT_TRUE(write_file("settings", file, "x"));
  EXPECT_EQ(read_file("settings", file).value(), "x");

  test::write_file(dir / "bad", "ok \xff\xfe");
  auto bad = read_file("update hash", dir / "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_alternate_string(), "could not read update hash file: '" + (dir / "bad").string() +
                                                   "': stream did not contain valid UTF-8");
  ASSERT_NE(bad.error().find<MorvelError>(), nullptr);
  EXPECT_TRUE(bad.error().find<MorvelError>()->is<morvel_error::ReadingFile>());
}

// Files a project or an archive can plant may be FIFOs or links to devices:
// reading them must neither wait for a writer nor read without end.
TEST(Utils, OnlyRegularFilesAreRead) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink("/dev/stdin", dir / "stdin");
  std::filesystem::create_directory(dir / "dir");
  for (const char* name : {"fifo", "zero", "stdin", "dir"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file_if_readable(dir / name, 1024), std::nullopt);
    EXPECT_EQ(alt(read_file("components", dir / name)),
              "could not read components file: '" + (dir / name).string() + "': not a regular file");
  }
  test::write_file(dir / "file", "text");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  EXPECT_EQ(read_file_if_readable(dir / "link", 1024), "text");
  // Past the limit is no file, a sparse giant included (never read).
  EXPECT_EQ(read_file_if_readable(dir / "file", 4), "text");
  EXPECT_EQ(read_file_if_readable(dir / "file", 3), std::nullopt);
  test::write_file(dir / "huge", "");
  ASSERT_EQ(::truncate((dir / "huge").c_str(), std::int64_t{1} << 40), 0);
  EXPECT_EQ(read_file_if_readable(dir / "huge", 1 << 20), std::nullopt);
}

// Every failure names the role and the path, with the OS error as its cause.
TEST(Utils, FailuresNameRoleAndPath) {
  ScratchDir dir;
  const auto missing = dir / "missing";
  const auto file = dir / "file";
  test::write_file(file, "x");
  const std::string enoent = "No such file or directory (os error 2)";
  struct Case {
    std::string name, got, want;
  };
  const Case cases[] = {
      {"read", alt(read_file("dist config", missing)),
       "could not read dist config file: '" + missing.string() + "': " + enoent},
      {"write", alt(write_file("manifest", missing / "m.toml", "x")),
       "could not write manifest file: '" + (missing / "m.toml").string() + "': " + enoent},
      {"create under a file", alt(ensure_dir_exists("update-hash", file / "sub")),
       "could not create update-hash directory: '" + (file / "sub").string() + "': Not a directory (os error 20)"},
      {"remove missing dir", alt(remove_dir("toolchain", missing)),
       "could not remove 'toolchain' directory: '" + missing.string() + "': " + enoent},
      {"remove a file as a dir", alt(remove_dir("toolchain", file)),
       "could not remove 'toolchain' directory: '" + file.string() + "': Not a directory (os error 20)"},
      {"remove missing file", alt(remove_file("setup", missing)),
       "could not remove 'setup' file: '" + missing.string() + "': " + enoent},
      {"rename: io error once, in the message", alt(rename("component", missing, dir / "to")),
       "could not rename 'component' file from '" + missing.string() + "' to '" + (dir / "to").string() + "': " +
           enoent},
      {"link over existing", alt(symlink_file(missing, file)),
       "could not create link from '" + missing.string() + "' to '" + file.string() + "': File exists (os error 17)"},
      {"hard link of missing", alt(hard_link_file(missing, dir / "h")),
       "could not create link from '" + missing.string() + "' to '" + (dir / "h").string() + "': " + enoent},
      {"copy missing file", alt(copy_file(missing, dir / "c", LinkCopy::SameTarget)),
       "could not read metadata for file: '" + missing.string() + "': " + enoent},
      {"copy dir into existing", alt(copy_dir(dir.path(), file)),
       "could not copy directory from '" + dir.path().string() + "' to '" + file.string() +
           "': File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// The sibling file is created exclusively: an entry already at a drawn name
// (another rewrite's file, which it holds, or a link to elsewhere) is never
// written through or replaced.
TEST(WriteFileAtomic, ADrawnNameThatIsTakenIsLeftAlone) {
  ScratchDir dir;
  const auto target = dir / "settings.toml";
  test::write_file(target, "old");
  test::write_file(dir / ".settings.toml.aaaaaaaaaaaaaaaa.tmp", "planted");
  const auto other_rewrite = platform::open_held(dir / ".settings.toml.aaaaaaaaaaaaaaaa.tmp");
  ASSERT_TRUE(other_rewrite);
  std::filesystem::create_symlink(dir / "elsewhere", dir / ".settings.toml.bbbbbbbbbbbbbbbb.tmp");
  const char* names[] = {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc"};
  std::size_t next = 0;
  testing::ScopedNameSource source([&] { return std::string(names[std::min<std::size_t>(next++, 2)]); });

  ASSERT_TRUE(write_file_atomic("settings", target, "new"));
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(test::read_file(dir / ".settings.toml.aaaaaaaaaaaaaaaa.tmp"), "planted");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".settings.toml.bbbbbbbbbbbbbbbb.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".settings.toml.cccccccccccccccc.tmp"));
}

TEST(WriteFileAtomic, DrawsStopWhenEveryNameClashes) {
  ScratchDir dir;
  const auto target = dir / "settings.toml";
  test::write_file(target, "old");
  test::write_file(dir / ".settings.toml.aaaaaaaaaaaaaaaa.tmp", "planted");
  const auto other_rewrite = platform::open_held(dir / ".settings.toml.aaaaaaaaaaaaaaaa.tmp");
  ASSERT_TRUE(other_rewrite);
  constexpr int ENOUGH = 10000;  // far above any sensible cap
  int draws = 0;
  testing::ScopedNameSource source(
      [&] { return std::string(++draws > ENOUGH ? "zzzzzzzzzzzzzzzz" : "aaaaaaaaaaaaaaaa"); });

  auto r = write_file_atomic("settings", target, "new");
  ASSERT_FALSE(r) << "drew " << draws << " names";
  ASSERT_NE(r.error().find<IoError>(), nullptr);
  EXPECT_EQ(r.error().find<IoError>()->code, EEXIST);
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_EQ(test::read_file(dir / ".settings.toml.aaaaaaaaaaaaaaaa.tmp"), "planted");
}

// The names beginning with ".settings.toml." in `dir`.
std::set<std::string> rewrite_files(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".settings.toml.")) names.insert(e.path().filename().string());
  return names;
}

// A rewrite holds its temporary file from its creation until the rename. One
// killed in between leaves the file, which nobody holds then, and the next
// rewrite of that file removes it; one stopped in between keeps its file
// through another's rewrite and then ends its own. A file of another shape
// of name, or of another file's rewrite, stays.
TEST(WriteFileAtomic, TheNextRewriteRemovesWhatAKilledOneLeft) {
  for (const int sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sig == SIGKILL ? "killed" : "stopped");
    ScratchDir dir;
    const auto target = dir / "settings.toml";
    test::write_file(target, "old");
    const std::set<std::string> users = {".settings.toml.notes.tmp", ".settings.toml.tmp",
                                         ".settings.toml.aaaaaaaaaaaaaaaa.tmp.bak"};
    for (const auto& name : users) test::write_file(dir / name, "the user's");
    test::write_file(dir / ".other.toml.aaaaaaaaaaaaaaaa.tmp", "another file's");
    struct Child {
      pid_t pid = ::fork();
      ~Child() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
      }
    } first;
    ASSERT_NE(first.pid, -1);
    if (first.pid == 0) {
      // Signalled once its file is written, before the rename.
      arm_test_signal("1 " + std::to_string(sig));
      ::_exit(write_file_atomic("settings", target, "first") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(first.pid, &status, WUNTRACED), first.pid);
    const auto with_first = rewrite_files(dir.path());
    ASSERT_EQ(with_first.size(), users.size() + 1);

    ASSERT_TRUE(write_file_atomic("settings", target, "second"));
    EXPECT_EQ(test::read_file(target), "second");
    if (sig == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
      first.pid = -1;
    } else {
      ASSERT_TRUE(WIFSTOPPED(status));
      EXPECT_EQ(rewrite_files(dir.path()), with_first);
      ::kill(first.pid, SIGCONT);
      ASSERT_EQ(::waitpid(first.pid, &status, 0), first.pid);
      first.pid = -1;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stopped rewrite failed: " << status;
      EXPECT_EQ(test::read_file(target), "first");
    }
    EXPECT_EQ(rewrite_files(dir.path()), users);
    for (const auto& name : users) EXPECT_EQ(test::read_file(dir / name), "the user's");
    EXPECT_EQ(test::read_file(dir / ".other.toml.aaaaaaaaaaaaaaaa.tmp"), "another file's");
  }
}

TEST(Utils, EnsureDirExistsAndRename) {
  ScratchDir dir;
  const auto deep = dir / "a" / "b" / "c";
  EXPECT_EQ(ensure_dir_exists("home", deep).value(), true);
  EXPECT_TRUE(utils::is_directory(deep));
  EXPECT_EQ(ensure_dir_exists("home", deep).value(), false);

  test::write_file(dir / "new", "new");
  test::write_file(dir / "old", "old");
  ASSERT_TRUE(rename("manifest", dir / "new", dir / "old"));
  EXPECT_EQ(test::read_file(dir / "old"), "new");
  EXPECT_FALSE(path_exists(dir / "new"));
}

// A tree holding links to places outside it: removing the tree removes the
// links and leaves their targets alone.
class LinkedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(outside / "keep.txt", "precious");
    test::write_file(tree / "sub" / "file", "x");
    std::filesystem::create_directory_symlink(outside, tree / "sub" / "to_outside_dir");
    std::filesystem::create_symlink(outside / "keep.txt", tree / "to_outside_file");
    std::filesystem::create_symlink(dir / "nowhere", tree / "dangling");
  }
  void expect_outside_intact() {
    EXPECT_EQ(test::read_file(outside / "keep.txt"), "precious");
  }
  ScratchDir dir;
  std::filesystem::path outside = dir / "outside";
  std::filesystem::path tree = dir / "tree";
};

TEST_F(LinkedTree, RemoveDirDoesNotFollowLinks) {
  ASSERT_TRUE(remove_dir("toolchain", tree));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
  expect_outside_intact();
}

// Some file systems give no entry kinds in listings: every entry is then
// opened as a possible directory, and a link must still not be followed.
TEST_F(LinkedTree, RemoveDirDoesNotFollowLinksWhenListingsGiveNoKinds) {
  platform::fs::testing::ScopedUnknownEntryKinds no_kinds;
  ASSERT_TRUE(remove_dir("toolchain", tree));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
  expect_outside_intact();
}

TEST_F(LinkedTree, RemoveDirOfALinkRemovesOnlyTheLink) {
  const auto link = dir / "link_to_outside";
  std::filesystem::create_directory_symlink(outside, link);
  ASSERT_TRUE(remove_dir("toolchain", link));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  expect_outside_intact();
}

TEST_F(LinkedTree, DeleteDirContentsKeepsTheDirAndTheLinkTargets) {
  delete_dir_contents(tree);
  EXPECT_TRUE(std::filesystem::is_directory(tree));
  EXPECT_TRUE(std::filesystem::is_empty(tree));
  expect_outside_intact();
  delete_dir_contents(dir / "missing");  // nothing to do, no failure
}

TEST_F(LinkedTree, DeleteDirContentsInStaysInsideTheHome) {
  // `tree` is the home here; `outside` is the user's.
  const auto& home = tree;
  std::filesystem::create_directory_symlink(outside, home / "linked");
  std::filesystem::create_directory_symlink(home / "sub", home / "via_link");
  struct Case {
    const char* name;
    std::filesystem::path target;
  };
  const Case refused[] = {
      {"a link to a folder outside", home / "linked"},
      {"a folder reached through a link", home / "via_link" / "to_outside_dir"},
      {"a folder outside the home", outside},
      {"the home itself", home},
      {"a way out with ..", home / "sub" / ".." / ".." / "outside"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    delete_dir_contents_in(home, c.target);
    expect_outside_intact();
    EXPECT_TRUE(std::filesystem::exists(home / "sub" / "file"));
  }
  delete_dir_contents_in(home, home / "sub");
  EXPECT_TRUE(std::filesystem::is_directory(home / "sub"));
  EXPECT_TRUE(std::filesystem::is_empty(home / "sub"));
  expect_outside_intact();
  delete_dir_contents_in(home, home / "missing");  // nothing to do, no failure
}

TEST(Utils, CopyFileAndDir) {
  ScratchDir dir;
  test::write_file(dir / "src" / "a.txt", "a");
  test::write_file(dir / "src" / "nested" / "b.txt", "b");
  ::chmod((dir / "src" / "a.txt").c_str(), 0750);
  std::filesystem::create_symlink("a.txt", dir / "src" / "rel_link");
  std::filesystem::create_directory_symlink("nested", dir / "src" / "dir_link");

  ASSERT_TRUE(copy_dir(dir / "src", dir / "dst"));
  EXPECT_EQ(test::read_file(dir / "dst" / "nested" / "b.txt"), "b");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "dst" / "rel_link"), "a.txt");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "dst" / "dir_link"), "nested");
  struct stat st;
  ASSERT_EQ(::stat((dir / "dst" / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  // A link with the flag set keeps its target; with it clear it points at the source link.
  ASSERT_TRUE(copy_file(dir / "src" / "rel_link", dir / "same_target", LinkCopy::SameTarget));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "same_target"), "a.txt");
  ASSERT_TRUE(copy_file(dir / "src" / "rel_link", dir / "to_source", LinkCopy::ToSource));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "to_source"), dir / "src" / "rel_link");
  // A plain file overwrites the destination, unless told to refuse.
  test::write_file(dir / "over", "old");
  EXPECT_FALSE(copy_file(dir / "src" / "a.txt", dir / "over", LinkCopy::SameTarget, Existing::Refuse));
  EXPECT_EQ(test::read_file(dir / "over"), "old");
  ASSERT_TRUE(copy_file(dir / "src" / "a.txt", dir / "over", LinkCopy::SameTarget));
  EXPECT_EQ(test::read_file(dir / "over"), "a");
  // Contents: what the link names, over what is there.
  test::write_file(dir / "src" / "a.txt", "through the link");
  ASSERT_TRUE(copy_file(dir / "src" / "rel_link", dir / "over", LinkCopy::Contents));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "over"));
  EXPECT_EQ(test::read_file(dir / "over"), "through the link");
}

TEST(Utils, RemoveDirIfEmptyRemovesOnlyAnEmptyDirectory) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "empty");
  test::write_file(dir / "full" / "x", "x");
  test::write_file(dir / "file", "f");
  std::filesystem::create_directories(dir / "target");
  std::filesystem::create_directory_symlink(dir / "target", dir / "link");
  struct Case {
    const char* name;
    bool removed;
  };
  for (const Case& c : {Case{"empty", true}, Case{"full", false}, Case{"file", false}, Case{"link", false},
                        Case{"missing", false}}) {
    SCOPED_TRACE(c.name);
    auto r = remove_dir_if_empty("test", dir / c.name);
    ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
    EXPECT_EQ(*r, c.removed);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / c.name)), std::string_view(c.name) != "empty" &&
                                                                                         std::string_view(c.name) != "missing");
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target"));
}

TEST(Utils, CanonicalPathsAndCurrentExe) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  const auto real = std::filesystem::canonical(dir / "real");
  EXPECT_EQ(canonical_path_string(dir / "link"), real.string());
  EXPECT_EQ(canonicalize_path(dir / "missing"), dir / "missing");
  EXPECT_EQ(canonical_path_string(dir / "missing" / ".." / "x"), (dir / "missing" / ".." / "x").string());

  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "morvel_tests");
}

TEST(Utils, WriteFileAtomic) {
  ScratchDir dir;
  const auto file = dir / "settings.toml";
  ASSERT_TRUE(write_file_atomic("settings", file, "one"));
  EXPECT_EQ(test::read_file(file), "one");

  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(write_file_atomic("settings", file, "two"));
  EXPECT_EQ(test::read_file(file), "two");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Through a link: the link stays, its target gets the new content.
  test::write_file(dir / "dotfiles" / "real.toml", "old");
  std::filesystem::create_symlink(dir / "dotfiles" / "real.toml", dir / "linked.toml");
  ASSERT_TRUE(write_file_atomic("settings", dir / "linked.toml", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "linked.toml"));
  EXPECT_EQ(test::read_file(dir / "dotfiles" / "real.toml"), "new");

  // A failure names role and path; nothing is left behind.
  EXPECT_EQ(alt(write_file_atomic("settings", dir / "missing" / "s.toml", "x")),
            "could not write settings file: '" + (dir / "missing" / "s.toml").string() +
                "': No such file or directory (os error 2)");
  ASSERT_TRUE(write_file_atomic("settings", dir / "sub_is_dir", "x"));
  std::filesystem::create_directories(dir / "a_dir" / "inner");
  EXPECT_FALSE(write_file_atomic("settings", dir / "a_dir", "x"));

  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"a_dir", "dotfiles", "linked.toml", "settings.toml", "sub_is_dir"}));
}

// A rewrite goes through a link (which stays) to the regular file at its
// end, or creates that file when the link points to nothing; anything else
// there is refused before a temporary file is made, and left as it was.
TEST(Utils, RewritesReplaceOnlyRegularFiles) {
  namespace fs = std::filesystem;
  struct Writer {
    const char* name;
    Result<void> (*write)(std::string_view, const fs::path&, std::string_view);
  };
  const Writer writers[] = {{"write_file", &write_file}, {"write_file_atomic", &write_file_atomic}};
  for (const auto& w : writers) {
    for (const auto& c : test::not_regular_files()) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.name);
      ScratchDir dir;
      fs::create_directory(dir / "other");
      const auto path = dir / "record";
      if (!c.plant(path, dir / "other")) continue;  // a device where mknod is refused
      const auto here = test::entries_of(dir.path());
      const auto there = test::entries_of(dir / "other");
      // A FIFO's reading end is held open (without waiting for a writer), so
      // a writer that wrongly takes the FIFO gets in at once and is caught
      // below, instead of waiting for a reader for ever.
      std::error_code ec;
      platform::fs::Fd reader;
      if (fs::is_fifo(fs::status(path, ec))) {
        reader = platform::fs::Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader.is_open()) << std::strerror(errno);
      }
      EXPECT_EQ(alt(w.write("components", path, "new")),
                "could not write components file: '" + path.string() + "': " + c.why);
      EXPECT_EQ(test::entries_of(dir.path()), here);
      EXPECT_EQ(test::entries_of(dir / "other"), there);
      if (reader.is_open()) {
        char got[8];
        EXPECT_LE(::read(reader.get(), got, sizeof got), 0) << "the FIFO was written into";
      }
    }

    SCOPED_TRACE(w.name);
    ScratchDir dir;
    // A chain of relative links to a file: the file gets the text.
    test::write_file(dir / "dotfiles" / "real", "old");
    fs::create_symlink("dotfiles/hop", dir / "record");
    fs::create_symlink("real", dir / "dotfiles" / "hop");
    ASSERT_EQ(alt(w.write("components", dir / "record", "new")), "ok");
    EXPECT_EQ(test::read_file(dir / "dotfiles" / "real"), "new");
    // A link to nothing: the file it names is made.
    fs::create_symlink("dotfiles/made", dir / "to-nothing");
    ASSERT_EQ(alt(w.write("components", dir / "to-nothing", "made")), "ok");
    EXPECT_EQ(test::read_file(dir / "dotfiles" / "made"), "made");
    EXPECT_EQ(test::entries_of(dir.path()),
              (std::map<std::string, std::string>{{"dotfiles", "folder"},
                                                  {"record", "link to dotfiles/hop"},
                                                  {"to-nothing", "link to dotfiles/made"}}));
    EXPECT_EQ(test::entries_of(dir / "dotfiles"),
              (std::map<std::string, std::string>{
                  {"hop", "link to real"}, {"made", "file of 4"}, {"real", "file of 3"}}));
  }
}

// The file is looked at, then opened: a FIFO put in its place in between
// is refused as well, neither waited on nor written into. The writer is held
// between the two (the test's hold point) while the FIFO goes in.
TEST(Utils, WriteFileRefusesAFifoPutInPlaceAfterTheLook) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  const auto path = dir / "record";
  test::write_file(path, "old");
  const auto gate = dir / "gate";
  auto locked = platform::LockedFile::create_and_lock(gate, platform::LockMode::Exclusive, platform::LockWait::Yes);
  ASSERT_TRUE(locked);
  std::optional<platform::LockedFile> held(std::move(*locked));
  arm_test_hold("checked " + gate.string());
  std::atomic<pid_t> tid = 0;
  std::string result;
  std::thread writer([&] {
    tid = test::this_thread_id();
    result = alt(write_file("components", path, "new"));
  });
  const bool waiting = test::eventually([&] { return tid && test::waits_to_lock(tid, gate); });
  platform::fs::Fd reader;
  if (waiting) {
    fs::remove(path);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Its reading end open: a writer that wrongly takes the FIFO gets in at
    // once, and is caught below instead of waiting for ever.
    reader = platform::fs::Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  held.reset();  // lets the writer go on
  writer.join();
  arm_test_hold(std::nullopt);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(reader.is_open());
  EXPECT_EQ(result, "could not write components file: '" + path.string() + "': not a regular file");
  char got[8];
  EXPECT_LE(::read(reader.get(), got, sizeof got), 0) << "the FIFO was written into";
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
}

// A file that may be absent: none there (or a folder) is no text and no
// error; anything else that is there and cannot be read whole within the
// bound is an error.
TEST(Utils, ReadFileIfPresent) {
  ScratchDir dir;
  test::write_file(dir / "file", "text");
  std::filesystem::create_symlink(dir / "missing", dir / "to-nothing");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "folder", dir / "to-folder");
  const auto under_a_file = dir / "file" / "x";
  // A folder holds no file: it cannot make a reader wait or feed it for ever.
  for (const auto& absent :
       {dir / "missing", dir / "to-nothing", under_a_file, dir / "folder", dir / "to-folder", dir / "folder" / ""}) {
    SCOPED_TRACE(absent.string());
    auto r = read_file_if_present("settings", absent, 4);
    ASSERT_TRUE(r) << alt(r);
    EXPECT_EQ(*r, std::nullopt);
  }
  EXPECT_EQ(read_file_if_present("settings", dir / "file", 4).value(), "text");
  EXPECT_EQ(alt(read_file_if_present("settings", dir / "file", 3)),
            "could not read settings file: '" + (dir / "file").string() + "': larger than 3 bytes");
  for (const auto& c : test::not_regular_files()) {
    if (std::string_view(c.name) == "a folder") continue;  // no file, above
    SCOPED_TRACE(c.name);
    ScratchDir d;
    std::filesystem::create_directory(d / "other");
    if (!c.plant(d / "f", d / "other")) continue;
    EXPECT_EQ(alt(read_file_if_present("settings", d / "f", 1024)),
              "could not read settings file: '" + (d / "f").string() + "': " + c.why);
  }
}

TEST(UtilsRetry, OnlyTransientErrorsAreRetriedOnTheSchedule) {
  struct Case {
    std::string name;
    std::vector<int> errors;  // results of the attempts, the last one repeating
    int max_waits;
    int want_result;
    int want_attempts;
    int want_reports;  // transient failures (each logged by a rename)
  };
  const Case cases[] = {
      {"busy three times, then done", {EBUSY, EBUSY, EBUSY, 0}, 26, 0, 4, 3},
      {"permission denied is reported at once", {EACCES}, 26, EACCES, 1, 0},
      {"not found is reported at once", {ENOENT}, 26, ENOENT, 1, 0},
      {"interrupted then text busy then done", {EINTR, ETXTBSY, 0}, 10, 0, 3, 2},
      {"busy for ever: removal gives up after 10 waits", {EBUSY}, 10, EBUSY, 11, 11},
      {"busy for ever: rename gives up after 26 waits", {EBUSY}, 26, EBUSY, 27, 27},
  };
  const double fib[] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597, 2584, 4181,
                        6765, 10946, 17711, 28657, 46368, 75025, 121393};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int attempts = 0, reported = 0;
    std::vector<double> waits;
    retry::Hooks hooks;
    hooks.on_transient_failure = [&](const std::error_code&) { ++reported; };
    hooks.sleep = [&](retry::Millis ms) { waits.push_back(ms.count()); };
    auto r = retry::with_retries(c.max_waits, [&]() -> retry::Attempt {
      int i = std::min<int>(attempts++, static_cast<int>(c.errors.size()) - 1);
      int err = c.errors[static_cast<std::size_t>(i)];
      if (err == 0) return {};
      return std::unexpected(std::error_code(err, std::generic_category()));
    }, hooks);
    EXPECT_EQ(r ? 0 : r.error().value(), c.want_result);
    EXPECT_EQ(attempts, c.want_attempts);
    EXPECT_EQ(waits.size(), static_cast<std::size_t>(c.want_attempts - 1));
    EXPECT_EQ(reported, c.want_reports);
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_GE(waits[i], 0.0);
      EXPECT_LT(waits[i], fib[i]);
    }
  }
}

TEST(Utils, RandomStringsUseTheWholeAlphabet) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
  std::set<char> seen;
  std::set<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    std::string s = raw::random_string();
    ASSERT_EQ(s.size(), 16u);
    for (char ch : s) {
      ASSERT_NE(alphabet.find(ch), std::string::npos) << s;
      seen.insert(ch);
    }
    names.insert(s);
  }
  EXPECT_EQ(seen.size(), alphabet.size());
  EXPECT_EQ(names.size(), 2000u);
}

}  // namespace
}  // namespace morvel::utils
