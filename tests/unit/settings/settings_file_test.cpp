#include "settings/settings_file.hpp"

#include <csignal>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "support/scratch.hpp"
#include "support/thread_state.hpp"

namespace morvel::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<platform::LockedFile> lock(const fs::path& path, platform::LockMode mode) {
  auto file = platform::LockedFile::open(path, mode);
  EXPECT_TRUE(file);
  if (!file) return std::nullopt;
  return std::move(*file);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  fs::path path = dir / "settings.toml";

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SettingsFileTest, MissingFileGivesDefaultsAndIsCreatedOnlyByAChange) {
  SettingsFile file(path);
  auto seen = file.with([](const Settings& s) { return s; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, Settings{});
  EXPECT_FALSE(fs::exists(path));

  auto set = file.with_mut([](Settings& s) {
    s.default_toolchain = "stable-x86_64-unknown-linux-gnu";
    return 7;
  });
  ASSERT_TRUE(set) << set.error().to_alternate_string();
  EXPECT_EQ(*set, 7);
  EXPECT_EQ(test::read_file(path),
            "version = \"12\"\ndefault_toolchain = \"stable-x86_64-unknown-linux-gnu\"\n\n[overrides]\n");
  // No temporary file left behind; the writers' lock file stays.
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.toml", "settings.toml.lock"}));
}

TEST_F(SettingsFileTest, RewritesKeepTheBytesOfTheWritersOwnLayout) {
  const std::string text =
      "version = \"12\"\nprofile = \"complete\"\nauto_install = \"enable\"\n\n[overrides]\n"
      "\"/home/u/proj\" = \"nightly-2024-01-01-x86_64-unknown-linux-gnu\"\n";
  test::write_file(path, text);
  SettingsFile file(path);
  ASSERT_TRUE(file.with_mut([](Settings&) {}));
  EXPECT_EQ(test::read_file(path), text);

  // A file with the version alone gains the empty line and [overrides].
  test::write_file(path, "version = \"12\"\n");
  SettingsFile short_file(path);
  ASSERT_TRUE(short_file.with_mut([](Settings&) {}));
  EXPECT_EQ(test::read_file(path), "version = \"12\"\n\n[overrides]\n");
}

TEST_F(SettingsFileTest, BrokenFilesAreReportedWithTheirPathAndLeftAlone) {
  struct Case { std::string_view name; std::string content; std::string want_prefix; };
  const std::string p = path.string();
  const Case cases[] = {
      {"empty", "", "could not parse settings file: '" + p + "': error parsing settings: missing field `version`"},
      {"syntax", "version = \"12\"\n[overrides\n",
       "could not parse settings file: '" + p + "': error parsing settings: Error while parsing"},
      {"bad profile", "version = \"12\"\nprofile = \"full\"\n",
       "could not parse settings file: '" + p + "': error parsing settings: unknown variant `full`"},
      {"not utf-8", "version = \"1\xff\"\n",
       "could not read settings file: '" + p + "': stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(path, c.content);
    SettingsFile file(path);
    bool ran = false;
    auto r = file.with_mut([&](Settings& s) {
      ran = true;
      s.default_toolchain = "x";
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_alternate_string().starts_with(c.want_prefix)) << r.error().to_alternate_string();
    EXPECT_FALSE(ran);
    EXPECT_EQ(test::read_file(path), c.content);
    // The cache stays empty: the next access reads (and fails) again.
    EXPECT_FALSE(file.with([](const Settings&) {}));
  }
}

// A folder at the path holds no settings: readers see the defaults, but a
// change is an error and nothing is created (a change must never replace
// what is not a settings file).
TEST_F(SettingsFileTest, AFolderIsReadAsNoFileAndNothingIsCreated) {
  fs::create_directory(path);
  SettingsFile file(path);
  const std::string why = "'" + path.string() + "': not a regular file";
  auto seen = file.with([](const Settings& s) { return s; });
  ASSERT_TRUE(seen) << seen.error().to_alternate_string();
  EXPECT_EQ(*seen, Settings{});
  bool ran = false;
  auto r = file.with_mut([&](Settings&) { ran = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_alternate_string(), "could not write settings file: " + why);
  EXPECT_FALSE(ran);
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.toml"});
  EXPECT_TRUE(fs::is_empty(path));
}

// A write that runs out of space must leave the old file whole. The file-size
// limit makes every write past 64 bytes fail with EFBIG, as a full disk would.
TEST_F(SettingsFileTest, AFailedWriteLeavesTheOldFileWhole) {
  const std::string old_text = "version = \"12\"\ndefault_toolchain = \"stable\"\n\n[overrides]\n";
  test::write_file(path, old_text);
  SettingsFile file(path);

  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = file.with_mut([](Settings& s) { s.pgp_keys = std::string(200, 'k'); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not write settings file: '" + path.string() + "'");
  EXPECT_EQ(test::read_file(path), old_text);
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.toml", "settings.toml.lock"}));
  // The change stays in the cache for the rest of the run.
  EXPECT_EQ(file.with([](const Settings& s) { return s.pgp_keys; }).value(), std::string(200, 'k'));
}

TEST_F(SettingsFileTest, WritersWaitForEachOtherButNotForReaders) {
  test::write_file(path, "version = \"12\"\n\n[overrides]\n");
  auto reader = lock(path, platform::LockMode::Shared);
  auto locked = platform::LockedFile::lock_writers(dir / "settings.toml.lock");
  ASSERT_TRUE(locked);
  std::optional<platform::LockedFile> other_writer(std::move(*locked));

  std::atomic<bool> done = false;
  std::atomic<pid_t> tid = 0;
  std::thread writer([&] {
    tid = test::this_thread_id();
    SettingsFile file(path);
    EXPECT_TRUE(file.with_mut([](Settings& s) { s.profile = toolchain::Profile::Minimal; }));
    done = true;
  });
  // The writer ends up waiting for the other writer's lock, not finishing.
  EXPECT_TRUE(test::eventually([&] { return done || (tid && test::waits_to_lock(tid, dir / "settings.toml.lock")); }));
  EXPECT_FALSE(done);
  EXPECT_EQ(test::read_file(path), "version = \"12\"\n\n[overrides]\n");
  other_writer.reset();  // the reader keeps its lock
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(test::read_file(path), "version = \"12\"\nprofile = \"minimal\"\n\n[overrides]\n");
}

// Proxies run back to back keep shared locks on the settings overlapping;
// a setter must still get through, and every reader must see a whole file.
TEST_F(SettingsFileTest, ASetterFinishesWhileFiftyReadersLoop) {
  test::write_file(path, "version = \"12\"\ndefault_toolchain = \"old\"\n\n[overrides]\n");
  std::atomic<bool> stop = false;
  std::atomic<int> bad_reads = 0, reads = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 50; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        SettingsFile file(path);
        auto seen = file.with([](const Settings& s) { return s.default_toolchain.value_or(""); });
        if (!seen || (*seen != "old" && *seen != "new")) ++bad_reads;
        ++reads;
      }
    });
  }
  while (reads < 100) std::this_thread::sleep_for(1ms);

  std::atomic<bool> set = false;
  std::thread setter([&] {
    SettingsFile file(path);
    EXPECT_TRUE(file.with_mut([](Settings& s) { s.default_toolchain = "new"; }));
    set = true;
  });
  // A generous bound: the setter needs milliseconds. Past it the readers stop
  // anyway, so a starved setter fails the test instead of hanging it.
  for (int i = 0; i < 3000 && !set; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(set) << "the setter was still waiting after 30 s";
  stop = true;
  for (auto& t : readers) t.join();
  setter.join();
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ(test::read_file(path), "version = \"12\"\ndefault_toolchain = \"new\"\n\n[overrides]\n");
}

// Writers never write into the file, so readers take no lock: a tool call
// is never held up by whoever keeps a lock on the settings.
TEST_F(SettingsFileTest, ReadersDoNotWaitForALockOnTheFile) {
  test::write_file(path, "version = \"12\"\ndefault_toolchain = \"beta\"\n");
  auto held = lock(path, platform::LockMode::Exclusive);

  std::optional<std::string> seen;
  std::atomic<bool> done = false;
  std::atomic<pid_t> tid = 0;
  std::thread reader([&] {
    tid = test::this_thread_id();
    SettingsFile file(path);
    seen = file.with([](const Settings& s) { return s.default_toolchain.value_or("none"); }).value_or("error");
    done = true;
  });
  EXPECT_TRUE(test::eventually([&] { return done || (tid && test::waits_to_lock(tid, path)); }));
  EXPECT_TRUE(done) << "the reader waits for the lock";
  held.reset();  // lets a waiting reader finish, so a failure does not hang
  reader.join();
  EXPECT_EQ(seen, "beta");
}

// Two runs that read the file before either wrote it must both keep their
// change: each change is made to the file as it is when written.
TEST_F(SettingsFileTest, AChangeIsMadeToTheFileAsItIsNotAsItWasRead) {
  SettingsFile first(path), second(path);
  ASSERT_TRUE(first.with([](const Settings&) {}));
  ASSERT_TRUE(second.with([](const Settings&) {}));
  ASSERT_TRUE(first.with_mut([](Settings& s) { s.profile = toolchain::Profile::Minimal; }));
  ASSERT_TRUE(second.with_mut([](Settings& s) { s.overrides["/srv/a"] = "beta"; }));
  EXPECT_EQ(test::read_file(path), "version = \"12\"\nprofile = \"minimal\"\n\n[overrides]\n\"/srv/a\" = \"beta\"\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.toml", "settings.toml.lock"}));
}

}  // namespace
}  // namespace morvel::settings
