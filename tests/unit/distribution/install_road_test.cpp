// Installing and updating toolchains from a distribution tree: the update
// with its transaction and download pipeline, channel synchronisation with
// its legacy path, and the walk back over nightly dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "distribution/manifestation.hpp"
#include "errors/dist_resolve_error.hpp"
#include "install_road_fixture.hpp"
#include "runtime/runtime.hpp"
#include "support/allocation_failure.hpp"
#include "support/thread_limit.hpp"

namespace morvel::dist {
namespace {

using namespace morvel::dist::test;
using morvel::test::standard_channel;

std::vector<Component> recorded(const InstallPrefix& p) {
  return Manifestation::open(p, HOST_TUPLE).value().read_config().value().value_or(Config{}).components;
}

std::vector<std::string> registered(const InstallPrefix& p) {
  std::vector<std::string> out;
  auto components = component::Components::open(p).value();
  auto listed = components.list().value();
  for (const auto& c : listed) out.push_back(c.name());
  return out;
}

TEST_F(InstallRoad, FreshInstallThenNothingToDo) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  auto d = desc("stable");
  LogCapture log("info");
  auto hash = install(options(d));
  ASSERT_TRUE(hash.has_value()) << hash.error().to_alternate_string();
  ASSERT_TRUE(hash->has_value());
  EXPECT_EQ((*hash)->size(), 20u);

  InstallPrefix p = prefix(d);
  EXPECT_EQ(read_file(p.path / "bin/zezid.version"), "zezid 1.80.0 (0000000 2024-05-02)\n");
  // Installed in the order downloads finished: compare as a set.
  auto names = registered(p);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"brollo-x86_64-unknown-linux-gnu", "zarn-docs",
                                             "zarn-std-x86_64-unknown-linux-gnu", "zezid-x86_64-unknown-linux-gnu"}));
  EXPECT_EQ(recorded(p).size(), 4u);
  EXPECT_TRUE(log.contains("info: syncing channel updates for stable-x86_64-unknown-linux-gnu\n"
                           "info: latest update on 2024-05-02 for version 1.80.0 (0000000 2024-05-02)\n"
                           "info: downloading 4 components\n"));
  // The cache is emptied after a successful install.
  EXPECT_TRUE(morvel::test::holds_nothing(cfg().download_dir));

  // Again: the stored update hash matches, so not even the manifest is read.
  auto before = snapshot(p.path);
  auto requests = io->manifest_requests().size();
  auto again = options(d);
  again.toolchain_exists = true;
  auto r = install(again);
  ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(snapshot(p.path), before);
  EXPECT_EQ(io->manifest_requests().size(), requests + 1);
}

// A toolchain folder that cannot be looked at is not a fresh install: the
// update is an error naming the folder, and the update hash stays.
TEST_F(InstallRoad, AToolchainFolderThatCannotBeLookedAtKeepsItsUpdateHash) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  auto d = desc("stable");
  const auto o = options(d);
  ASSERT_TRUE(install(o).has_value());
  const std::string hash = read_file(o.update_hash_file);
  const fs::path folder = prefix(d).path, toolchains = folder.parent_path();
  struct Case {
    const char* name;
    fs::path moved;  // set aside while `plant` stands in its place
    std::function<void()> plant;
    std::string cause;
  };
  const Case cases[] = {
      {"a link in a loop", folder, [&] { fs::create_directory_symlink(folder.filename(), folder); },
       "Too many levels of symbolic links (os error 40)"},
      {"a file where the toolchains folder is", toolchains, [&] { write_file(toolchains, ""); },
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path away = c.moved;
    away += ".away";
    fs::rename(c.moved, away);
    c.plant();
    auto r = o.install_into(prefix(d), std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"could not read toolchain directory: '" + folder.string() + "'", c.cause}));
    EXPECT_EQ(read_file(o.update_hash_file), hash);
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.moved)));  // what stands there stays
    fs::remove(c.moved);
    fs::rename(away, c.moved);
  }
}

TEST_F(InstallRoad, UpdateRenamesAndForceSkipsUnavailable) {
  auto day1 = standard_channel("beta", "2024-05-04", "1.82.0");
  tree.publish(day1);
  auto d = desc("beta");
  ASSERT_TRUE(install(options(d, {"zarn-analysis"})).has_value());

  // The next nightly renames zarn-analysis and no longer builds the docs.
  auto day2 = standard_channel("beta", "2024-05-05", "1.82.0");
  for (auto& c : day2.components)
    if (c.pkg == "zarn-analysis") c.pkg = "zarn-lens";
  day2.renames["zarn-analysis"] = "zarn-lens";
  day2.find("zarn-docs", "*")->available = false;
  tree.publish(day2);

  auto update = options(d);
  update.toolchain_exists = true;
  auto failed = install(update);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("component 'zarn-docs' is unavailable for download for channel 'beta-x86_64-unknown-linux-gnu'"))
      << failed.error().message();

  update.force = true;
  LogCapture log("warn");
  auto r = install(update);
  ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
  EXPECT_EQ(log.text(), "warn: skipping unavailable component zarn-docs\n");
  InstallPrefix p = prefix(d);
  auto names = registered(p);
  EXPECT_NE(std::find(names.begin(), names.end(), "zarn-lens-x86_64-unknown-linux-gnu"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "zarn-analysis-x86_64-unknown-linux-gnu"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "zarn-docs"), names.end());
  EXPECT_FALSE(Component({"zarn-docs", std::nullopt, false}).is_listed_in(recorded(p)));
}

TEST_F(InstallRoad, AFailedArchiveLeavesTheToolchainAsItWas) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  auto d = desc("stable");
  ASSERT_TRUE(install(options(d)).has_value());
  InstallPrefix p = prefix(d);
  auto before = snapshot(p.path);

  auto next = standard_channel("stable", "2024-06-13", "1.81.0");
  tree.publish(next);
  struct Case {
    const char* name;
    std::function<void()> break_it;
  };
  const std::vector<Case> cases = {
      {"server dies on one archive", [&] { io->fail_urls = {"zezid-1.81.0"}; }},
      {"archive with a wrong hash",
       [&] {
         for (auto c : {morvel::test::Compression::GZip, morvel::test::Compression::XZ, morvel::test::Compression::ZStd})
           write_file(tree.archive(next, "zezid", "x86_64-unknown-linux-gnu", c), "not the published archive");
       }},
      {"archive that is corrupt but hashes right",
       [&] {
         tree.publish(next);
         io->before_unpack = [](const fs::path& archive) {
           fs::resize_file(archive, fs::file_size(archive) / 2);
         };
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.break_it();
    auto update = options(d);
    update.toolchain_exists = true;
    auto r = install(update);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(snapshot(p.path), before);
    io->fail_urls.clear();
  }
}

TEST_F(InstallRoad, AFreshInstallThatFailsLeavesNoFolderAndKeepsGoodArchives) {
  auto ch = standard_channel("stable", "2024-05-02", "1.80.0");
  tree.publish(ch);
  io->fail_urls = {"zarn-docs"};
  env["MORVEL_CONCURRENT_DOWNLOADS"] = "1";
  auto d = desc("stable");
  auto r = install(options(d));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "component download failed for zarn-docs");
  EXPECT_FALSE(fs::exists(prefix(d).path));
  // Archives that arrived before the failure stay in the cache for the next attempt.
  EXPECT_FALSE(morvel::test::holds_nothing(cfg().download_dir));
  EXPECT_EQ(io->max_parallel_downloads(), 1);
}

// An archive address that does not parse is its own error, not a failed
// download of the component, and leaves nothing behind.
TEST_F(InstallRoad, AnArchiveAddressThatDoesNotParseIsItsOwnError) {
  auto ch = standard_channel("stable", "2024-05-02", "1.80.0");
  ch.compressions = {morvel::test::Compression::GZip};
  tree.publish(ch);
  const fs::path manifest = tree.manifest("stable");
  const std::string published = read_file(manifest);
  const std::string broken =
      std::regex_replace(published, std::regex(R"("https://static\.zarn-lang\.org/dist/[^"]*/zarn-docs-[^"]*")"),
                         R"("https://mirror.example:99999/zarn-docs.tar.gz")");
  ASSERT_NE(broken, published);
  write_file(manifest, broken);
  morvel::test::write_sha256_companion(manifest);
  auto d = desc("stable");
  auto r = install(options(d));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"failed to parse url: https://mirror.example:99999/zarn-docs.tar.gz",
                                                        "invalid port number"}))
      << r.error().to_alternate_string();
  EXPECT_EQ(r.error().to_alternate_string().find("component download failed"), std::string::npos);
  EXPECT_FALSE(fs::exists(prefix(d).path));
}

// When a download fails while an install runs, the update returns only once
// that install has ended and rolled back: nothing touches the prefix later.
TEST_F(InstallRoad, AFailedDownloadWaitsForTheRunningInstall) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  std::mutex m;
  std::condition_variable cv;
  bool installing = false, failing = false, returned = false, install_ended = false;
  io->stall_urls = {"zarn-std"};
  io->fail_urls = {"zezid"};
  // The compiler's download fails only once an install is under way, and
  // that install goes on until the update has returned (a fault) or the
  // time a returning update would need has passed many times over. The
  // other limits only keep a broken pipeline from hanging the run.
  io->before_download = [&](std::string_view url) {
    if (url.find("zezid") == std::string_view::npos) return;
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::minutes(2), [&] { return installing; });
    failing = true;
    cv.notify_all();
  };
  io->before_install = [&](const std::string&) {
    std::unique_lock lock(m);
    if (installing) return;
    installing = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::minutes(2), [&] { return failing; });
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return returned; });
    install_ended = true;
    cv.notify_all();
  };
  auto d = desc("stable");
  auto r = install(options(d));
  std::unique_lock lock(m);
  returned = true;
  cv.notify_all();
  const bool ended_first = install_ended;
  // A faulty update leaves the install running: let it end before the
  // values it uses go.
  cv.wait_for(lock, std::chrono::minutes(2), [&] { return install_ended || !installing; });
  lock.unlock();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(ended_first);
  EXPECT_FALSE(fs::exists(prefix(d).path));
}

// Archives are unpacked side by side as they arrive, but installed one at a
// time in the order they arrived, so the records read as they always did.
TEST_F(InstallRoad, ArchivesUnpackTogetherAndInstallInTheOrderTheyArrived) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  env["MORVEL_CONCURRENT_DOWNLOADS"] = "1";  // arrival order is request order
  processors = 4;
  // The first archive to arrive is the last to be unpacked: it waits until
  // the three others are (the limit only keeps a fault from hanging).
  std::mutex m;
  std::condition_variable cv;
  int unpacks = 0, unpacked = 0;
  io->before_unpack = [&](const fs::path&) {
    std::unique_lock lock(m);
    if (unpacks++ == 0) cv.wait_for(lock, std::chrono::minutes(2), [&] { return unpacked == 3; });
  };
  io->after_unpack = [&](const fs::path&) {
    std::lock_guard lock(m);
    ++unpacked;
    cv.notify_all();
  };
  auto d = desc("stable");
  auto r = install(options(d));
  ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
  EXPECT_GE(io->max_parallel_unpacks(), 2);

  std::vector<std::string> arrived;
  for (const auto& url : io->component_requests()) {
    std::string name = fs::path(url).filename().string();
    name.erase(name.find("-1.80.0"), 7);
    arrived.push_back(name.substr(0, name.find(".tar")));
  }
  EXPECT_EQ(registered(prefix(d)), arrived);
  EXPECT_TRUE(holds_no_temp_item(scratch / "home/tmp"));
}

// With several downloads at once, an archive held back until every other
// one has arrived is installed last, wherever the plan puts it.
TEST_F(InstallRoad, ADelayedArchiveIsInstalledWhenItArrives) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  const std::pair<std::string, std::string> delayed_archives[] = {
      {"zezid-", "zezid-x86_64-unknown-linux-gnu"},
      {"zarn-std-", "zarn-std-x86_64-unknown-linux-gnu"},
      {"zarn-docs-", "zarn-docs"},
      {"brollo-", "brollo-x86_64-unknown-linux-gnu"},
  };
  env["MORVEL_CONCURRENT_DOWNLOADS"] = "4";
  processors = 4;
  for (const auto& [file_prefix, component] : delayed_archives) {
    SCOPED_TRACE(component);
    fs::remove_all(scratch / "home/toolchains");
    fs::remove_all(scratch / "home/update-hashes");
    std::mutex mutex;
    std::condition_variable cv;
    int others_arrived = 0;
    bool held_started = false;
    io->before_unpack = [&](const fs::path&) {
      std::lock_guard lock(mutex);
      ++others_arrived;
      cv.notify_all();
    };
    // The others' downloads start once the held one has started, so they
    // overlap it whatever the machine's load; the held one ends once the
    // three others are unpacking. The time limits only keep a broken
    // pipeline from hanging the run.
    io->before_download = [&](std::string_view url) {
      std::unique_lock lock(mutex);
      if (fs::path(url).filename().string().starts_with(file_prefix)) {
        held_started = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::minutes(2), [&] { return others_arrived == 3; });
      } else {
        cv.wait_for(lock, std::chrono::minutes(2), [&] { return held_started; });
      }
    };
    auto d = desc("stable");
    auto r = install(options(d));
    ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
    EXPECT_GE(io->max_parallel_downloads(), 2);
    auto names = registered(prefix(d));
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names.back(), component);
    io->before_unpack = nullptr;
    io->before_download = nullptr;
  }
}

// Under a process limit: with no thread to be had the update fails with the
// system's error and rolls back; with a single one it runs to its end.
TEST_F(InstallRoad, AnUpdateWithoutThreadsRollsBackAndWithOneCompletes) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  auto d = desc("stable");
  ASSERT_TRUE(install(options(d)).has_value());
  InstallPrefix p = prefix(d);
  auto before = snapshot(p.path);
  tree.publish(standard_channel("stable", "2024-06-13", "1.81.0"));
  auto update = options(d);
  update.toolchain_exists = true;
  runtime::test::retire_idle_blocking_threads();
  std::optional<morvel::test::ThreadLimit> limit(std::in_place, 0);
  auto refused = install(update);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_alternate_string().find("could not start a thread for blocking work: Resource temporarily unavailable"),
            std::string::npos)
      << refused.error().to_alternate_string();
  EXPECT_EQ(snapshot(p.path), before);
  EXPECT_TRUE(holds_no_temp_item(scratch / "home/tmp"));

  runtime::test::retire_idle_blocking_threads();
  limit.reset();
  limit.emplace(1);
  auto r = install(update);
  ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
  EXPECT_EQ(read_file(p.path / "bin/zezid.version"), "zezid 1.81.0 (0000000 2024-06-13)\n");
  EXPECT_EQ(registered(p).size(), 4u);
}

// Memory that runs out in the update's tasks (downloads, unpacks, installs)
// fails the update with that error and rolls it back, wherever it happens;
// with memory again the update completes.
TEST_F(InstallRoad, AnUpdateOutOfMemoryRollsBack) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  // The threaded writer, whose buffers are large.
  env["MORVEL_IO_THREADS"] = "4";
  auto d = desc("stable");
  ASSERT_TRUE(install(options(d)).has_value());
  InstallPrefix p = prefix(d);
  const auto before = snapshot(p.path);
  tree.publish(standard_channel("stable", "2024-06-13", "1.81.0"));
  auto update = options(d);
  update.toolchain_exists = true;
  auto failed_and_rolled_back = [&](const Result<std::optional<std::string>>& r, std::string_view want) {
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().to_alternate_string().find(want), std::string::npos) << r.error().to_alternate_string();
    EXPECT_EQ(snapshot(p.path), before);
  };
  {
    // Only large allocations fail, as under `ulimit -v`.
    morvel::test::FailAllocations large({"morvel-blocking", 0, 1 << 20});
    failed_and_rolled_back(install(update), "out of memory while unpacking a component: Cannot allocate memory");
    EXPECT_GT(large.refused(), 0u);
    EXPECT_TRUE(holds_no_temp_item(scratch / "home/tmp"));
  }
  // Allocations of a page or more fail from the chosen one on, wherever it
  // falls: the first buffer of a download, of an unpack, of an install...
  // Small ones still succeed, as under a process limit, where clean-up that
  // frees memory also needs a little of it. (A clean-up that finds none
  // leaves its temporary folder, so tmp/ is not checked here.) The whole
  // update makes some 64 to 72 such allocations.
  for (std::size_t first_failure : {0, 8, 16, 24, 32, 40, 48, 56}) {
    SCOPED_TRACE(fmt::format("allocations failing from number {}", first_failure));
    morvel::test::FailAllocations from({"morvel-blocking", first_failure, 4096});
    failed_and_rolled_back(install(update), "out of memory");
  }
  auto r = install(update);
  ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
  EXPECT_EQ(read_file(p.path / "bin/zezid.version"), "zezid 1.81.0 (0000000 2024-06-13)\n");
}

// One archive fails to unpack while others are still unpacking: the update
// returns only once every unpack has ended, leaving the toolchain as it was,
// no unpacked files behind and the good archives in the cache.
TEST_F(InstallRoad, AFailedUnpackWaitsForTheOthersAndLeavesNothing) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  auto d = desc("stable");
  ASSERT_TRUE(install(options(d)).has_value());
  InstallPrefix p = prefix(d);
  auto before = snapshot(p.path);

  auto next = standard_channel("stable", "2024-06-13", "1.81.0");
  tree.publish(next);
  auto published = [&](const fs::path& cached, const std::string& pkg, const std::string& target) {
    for (auto c : {morvel::test::Compression::GZip, morvel::test::Compression::XZ, morvel::test::Compression::ZStd}) {
      fs::path a = tree.archive(next, pkg, target, c);
      if (fs::exists(a) && read_file(a) == read_file(cached)) return true;
    }
    return false;
  };
  processors = 4;
  std::atomic<int> started{0}, finished{0};
  // The broken archive and the compiler's meet before either unpacks: the
  // compiler's is then downloaded and unpacking while the broken one fails,
  // whatever the order in which the downloads end. The wait is bounded only
  // so that a fault fails the test instead of hanging it.
  std::mutex m;
  std::condition_variable cv;
  int at_meeting = 0;
  auto meet = [&] {
    std::unique_lock lock(m);
    ++at_meeting;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::minutes(2), [&] { return at_meeting == 2; });
  };
  io->before_unpack = [&](const fs::path& archive) {
    ++started;
    if (published(archive, "zarn-docs", "*")) {
      meet();
      fs::resize_file(archive, fs::file_size(archive) / 2);
    } else if (published(archive, "zezid", "x86_64-unknown-linux-gnu")) {
      meet();
    }
  };
  io->after_unpack = [&](const fs::path&) { ++finished; };

  auto update = options(d);
  update.toolchain_exists = true;
  auto r = install(update);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().to_alternate_string().find("failed to extract package"), std::string::npos)
      << r.error().to_alternate_string();
  EXPECT_GE(io->max_parallel_unpacks(), 2);
  // Every unpack but the broken one ran to its end before the update returned.
  EXPECT_EQ(finished.load(), started.load() - 1);
  EXPECT_EQ(snapshot(p.path), before);
  EXPECT_TRUE(holds_no_temp_item(scratch / "home/tmp"));
  int cached = 0;
  for (const auto& e : fs::directory_iterator(cfg().download_dir))
    cached += published(e.path(), "zezid", "x86_64-unknown-linux-gnu") ? 1 : 0;
  EXPECT_EQ(cached, 1) << "the compiler's archive stays in the cache";
}

TEST(UnpackSharing, SplitsTheBudgetAndKeepsTheWriterChoice) {
  constexpr std::uint64_t MiB = 1 << 20;
  constexpr std::uint64_t BIG = 22 * 1024 * MiB;
  struct Case {
    const char* name;
    std::uint64_t budget;
    diskio::IoThreads threads;
    std::size_t processors, archives;
    std::size_t slots;
    std::uint64_t writer_budget;
  };
  const Case cases[] = {
      {"large machine: one per archive", BIG, {8, false}, 8, 5, 5, BIG / 5},
      {"fewer processors than archives", BIG, {8, false}, 2, 5, 2, BIG / 2},
      {"threaded writers keep 512 MiB each", 1800 * MiB, {8, false}, 8, 5, 3, 600 * MiB},
      {"too little for two threaded writers", 1000 * MiB, {8, false}, 8, 5, 1, 1000 * MiB},
      {"single-threaded writers need 32 MiB each", 64 * MiB, {8, false}, 8, 5, 2, 64 * MiB},
      {"the minimum budget unpacks one at a time", 32 * MiB, {8, false}, 8, 5, 1, 32 * MiB},
      {"explicit threads need only 32 MiB each", 96 * MiB, {4, true}, 8, 5, 3, 32 * MiB},
      {"explicitly single-threaded", 96 * MiB, {1, true}, 8, 5, 3, 96 * MiB},
      {"one archive", BIG, {8, false}, 8, 1, 1, BIG},
      {"no processor count", BIG, {1, false}, 0, 5, 1, BIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = share_unpacking({c.budget, c.threads}, c.processors, c.archives);
    EXPECT_EQ(got.slots, c.slots);
    EXPECT_EQ(got.writer_budget, c.writer_budget);
  }
}

TEST_F(InstallRoad, ACacheFileThatCannotBeDeletedIsOnlyAWarning) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  // Once unpacked, the cached archive of zarn-docs becomes a folder that a
  // file removal cannot delete.
  std::optional<fs::path> stuck;
  io->after_unpack = [&](const fs::path& archive) {
    if (stuck) return;
    stuck = archive;
    fs::remove(archive);
    fs::create_directories(archive / "stuck");
  };
  auto d = desc("stable");
  LogCapture log("warn");
  auto r = install(options(d));
  ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
  ASSERT_TRUE(stuck);
  // The warning says which file and why, so the user can remove it.
  EXPECT_TRUE(log.contains("cleaning up cached downloads")) << log.text();
  EXPECT_TRUE(log.contains(stuck->string())) << log.text();
  EXPECT_TRUE(log.contains("(os error ")) << log.text();
  EXPECT_EQ(recorded(prefix(d)).size(), 4u);
}

// Progress drawn into a file that claims to be a wide terminal without
// colours: the rows of every frame, the cursor's sequences removed.
class DrawnRows {
 public:
  DrawnRows() {
    m_target.kind = ProgressDrawTarget::Kind::Terminal;
    m_target.terminal.emplace(Process::for_test({{"MORVEL_TERM_COLOR", "never"}, {"MORVEL_TERM_WIDTH", "200"}}), m_file,
                              true);
  }
  ~DrawnRows() { std::fclose(m_file); }
  const ProgressDrawTarget& target() const { return m_target; }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    std::string row;
    for (char c : strip_escapes(morvel::test::stream_contents(m_file))) {
      if (c == '\r') continue;
      if (c != '\n') row += c;
      else out.push_back(std::exchange(row, {}));
    }
    return out;
  }

 private:
  std::FILE* m_file = std::tmpfile();
  ProgressDrawTarget m_target;
};

// Every row a download draws, from its very first frame, is its line: the
// name in the prefix column, then the downloading text (or a later state).
// The one archive of a legacy server has a line named "zarn".
TEST_F(InstallRoad, DownloadLinesAreNamedFromTheirFirstFrame) {
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  tree.publish_legacy(standard_channel("1.78.0", "2023-01-01", "1.78.0"));
  struct Case {
    const char* channel;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"stable", {"zezid", "brollo", "zarn-std", "zarn-docs"}},
      {"1.78.0", {"zarn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    DrawnRows drawn;
    auto o = options(desc(c.channel));
    o.download.progress = drawn.target();
    auto r = install(o);
    ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
    const auto rows = drawn.rows();
    ASSERT_FALSE(rows.empty());
    // Right-aligned in the prefix column: 13 wide for components, 4 for the
    // legacy archive.
    const std::size_t width = c.names.size() == 1 ? 4 : 13;
    const std::string first = rows.front();
    EXPECT_EQ(first.substr(width, 14), " downloading [") << first;
    for (const auto& row : rows) {
      const std::size_t start = row.find_first_not_of(' ');
      ASSERT_NE(start, std::string::npos) << "a blank row";
      const std::string name = row.substr(start, row.find(' ', start) - start);
      EXPECT_NE(std::find(c.names.begin(), c.names.end(), name), c.names.end()) << row;
      EXPECT_EQ(start + name.size(), width) << row;
    }
  }
}

TEST_F(InstallRoad, NightlyWalksBackToTheLastDateWithEverything) {
  for (const char* date : {"2024-05-03", "2024-05-04"}) tree.publish(standard_channel("nightly", date, "1.82.0"));
  // 2024-05-05 was never released; 2024-05-06 lacks the analysis data.
  auto newest = standard_channel("nightly", "2024-05-06", "1.82.0");
  newest.remove("zarn-analysis");
  tree.publish(newest);
  auto d = desc("nightly");

  LogCapture log("info");
  auto r = install(options(d, {"zarn-analysis"}));
  ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
  EXPECT_TRUE(log.contains("info: skipping nightly with missing component: zarn-analysis\n")) << log.text();
  EXPECT_EQ(Manifestation::open(prefix(d), HOST_TUPLE).value().load_manifest().value()->date, "2024-05-04");
}

TEST_F(InstallRoad, BacktrackingStopsAtItsLimit) {
  for (const char* date : {"2024-05-04", "2024-05-05", "2024-05-06"}) {
    auto ch = standard_channel("nightly", date, "1.82.0");
    if (std::string(date) != "2024-05-04") ch.remove("zarn-analysis");
    tree.publish(ch);
  }
  env["MORVEL_BACKTRACK_LIMIT"] = "2";
  auto d = desc("nightly");
  auto r = install(options(d, {"zarn-analysis"}));
  ASSERT_FALSE(r.has_value());
  const auto* e = r.error().find<DistResolveError>();
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->is<dist_resolve_error::ToolchainComponentsMissing>());
  // The first error found is the one reported, naming the newest nightly.
  EXPECT_TRUE(r.error().message().starts_with("component 'zarn-analysis' for target 'x86_64-unknown-linux-gnu' is "
                                              "unavailable for download for channel 'nightly-x86_64-unknown-linux-gnu'"));
  EXPECT_FALSE(fs::exists(prefix(d).path));
}

TEST_F(InstallRoad, AMalformedManifestDateIsAnError) {
  auto ch = standard_channel("nightly", "24-5-6", "1.82.0");
  ch.remove("zarn-analysis");
  tree.publish(ch);
  auto r = install(options(desc("nightly"), {"zarn-analysis"}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Malformed manifest date: 24-5-6");
}

TEST_F(InstallRoad, LegacyServersInstallTheCombinedTarball) {
  tree.publish_legacy(standard_channel("stable", "2023-01-01", "1.79.0"));
  tree.publish_legacy(standard_channel("1.78.0", "2023-01-01", "1.78.0"));
  for (const char* channel : {"stable", "1.78.0"}) {
    SCOPED_TRACE(channel);
    auto d = desc(channel);
    auto r = install(options(d));
    ASSERT_TRUE(r.has_value()) << r.error().to_alternate_string();
    InstallPrefix p = prefix(d);
    EXPECT_TRUE(fs::exists(p.path / "bin/zezid"));
    EXPECT_TRUE(p.legacy_components_installed().value());
    EXPECT_EQ(p.find_channel_manifest().value(), std::nullopt);
  }
  auto missing = install(options(desc("beta")));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "no release found for 'beta'");
}

TEST(Backtracking, LimitAndDates) {
  struct Case {
    const char* value;
    int want;
  };
  for (const auto& k : std::vector<Case>{{nullptr, 21}, {"", 21}, {"abc", 21}, {"99999999999", 21}, {"0", 1},
                                         {"-5", 1}, {"+3", 3}, {"+-3", 21}, {"7", 7}}) {
    SCOPED_TRACE(k.value ? k.value : "(unset)");
    std::map<std::string, std::string> env;
    if (k.value) env["MORVEL_BACKTRACK_LIMIT"] = k.value;
    EXPECT_EQ(backtrack_limit(Process::for_test(env)), k.want);
  }
  EXPECT_EQ(previous_day("2024-01-01"), "2023-12-31");
  EXPECT_EQ(previous_day("2024-03-01"), "2024-02-29");
  EXPECT_EQ(previous_day("2023-03-01"), "2023-02-28");
  EXPECT_EQ(previous_day("2024-02-30"), std::nullopt);
  EXPECT_EQ(previous_day(""), std::nullopt);
  EXPECT_EQ(previous_day("2024-1-01"), std::nullopt);
}

}  // namespace
}  // namespace morvel::dist
