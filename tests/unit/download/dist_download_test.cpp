#include <algorithm>

#include <gtest/gtest.h>

#include "config/cfg.hpp"
#include "distribution/download.hpp"
#include "errors/morvel_error.hpp"
#include "log/capture.hpp"
#include "platform/file_lock.hpp"
#include "unit/download/download_fixture.hpp"

namespace morvel::test {
namespace {

const char* const MANIFEST = "manifest-version = \"2\"\ndate = \"2024-01-01\"\n";

template <class V>
bool outermost_is(const Error& e) {
  const auto* m = e.find<MorvelError>();
  return m && m->is<V>();
}

class DistDownloadTest : public DownloadTest {
 protected:
  DistDownloadTest() : proc(Process::for_test({})) {}
  config::DownloadOptions options(const Process& p) {
    return config::DownloadOptions{std::make_shared<utils::temp::Context>(dir / "tmp", ""), download_dir, {}, p};
  }
  std::vector<std::filesystem::path> tmp_files() const {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::exists(dir / "tmp"))
      for (const auto& e : std::filesystem::directory_iterator(dir / "tmp"))
        if (e.path().extension() != ".owner") out.push_back(e.path());  // the live context's own
    return out;
  }
  std::filesystem::path download_dir = dir / "downloads";
  Process proc;
};

// --- files with their ".sha256" companions and update hashes ---------------

TEST_F(DistDownloadTest, UpdateHashSkipsEverythingButTheCompanion) {
  TestServer server;
  const std::string hash = sha256_of(MANIFEST);
  server.put("/m.toml", MANIFEST);
  server.put("/m.toml.sha256", hash + "  m.toml\n");
  const auto opts = options(proc);
  const auto update_hash = dir / "update-hash";

  struct Case {
    const char* name;
    std::optional<std::string> stored;  // update-hash file content
    bool want_skip;
  };
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"matching", hash.substr(0, 20), true},
      {"with a line end", hash.substr(0, 20) + "\n", false},
      {"another version", std::string(20, '0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(update_hash);
    if (c.stored) write_file(update_hash, *c.stored);
    server.clear_requests();
    auto r = dist::download_and_check(opts, server.url("/m.toml"), update_hash, nullptr, ".toml", dist::MANIFEST_MAX_SIZE);
    ASSERT_TRUE(r) << r.error().to_alternate_string();
    EXPECT_EQ(!r->has_value(), c.want_skip);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), c.want_skip ? 1u : 2u);
    EXPECT_EQ(reqs[0].path, "/m.toml.sha256");
    if (!c.want_skip) {
      EXPECT_EQ((*r)->update_hash, hash.substr(0, 20));
      EXPECT_EQ(read_file((*r)->file.path()), MANIFEST);
      EXPECT_TRUE((*r)->file.path().string().ends_with(".toml"));
    }
  }
  EXPECT_TRUE(tmp_files().empty());  // every temporary file released
}

TEST_F(DistDownloadTest, CompanionFilesThatCannotHoldAHash) {
  TestServer server;
  server.put("/m.toml", MANIFEST);
  const std::string hash = sha256_of(MANIFEST);
  struct Case {
    const char* name;
    std::string companion;
    bool want_checksum_failed;  // else a refused companion
  };
  const Case cases[] = {
      {"empty", "", false},
      {"short", hash.substr(0, 63), false},
      {"not hexadecimal", std::string(64, 'z'), false},
      {"hash then garbage", hash.substr(0, 60) + "\xff\xfe\x00\x01", false},
      {"upper case", [&] { auto h = hash; for (auto& ch : h) ch = static_cast<char>(std::toupper(ch)); return h; }(),
       true},
      {"another file's", sha256_of("other"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.put("/m.toml.sha256", c.companion);
    auto r = dist::download_and_check(options(proc), server.url("/m.toml"), std::nullopt, nullptr, ".toml",
                                      dist::MANIFEST_MAX_SIZE);
    ASSERT_FALSE(r);
    EXPECT_EQ(outermost_is<morvel_error::ChecksumFailed>(r.error()), c.want_checksum_failed) << r.error().to_alternate_string();
  }
  EXPECT_TRUE(tmp_files().empty());
}

// A companion is fetched with a small limit. One that is larger fails as soon
// as the limit is known to be passed: over HTTP when its length is announced
// (its body is held by the server and never comes), from a file after the
// first block. Nothing else is fetched and no temporary file stays.
TEST_F(DistDownloadTest, OversizedCompanionsAreRefusedEarly) {
  TestServer server;
  server.put("/m.toml", MANIFEST);
  write_file(dir / "m.toml", MANIFEST);
  const std::string hash = sha256_of(MANIFEST);
  const auto p = Process::for_test({{"MORVEL_DOWNLOAD_TIMEOUT", "30"}});
  const std::string file_base = "file://" + dir.path().string();
  for (const std::string& base : {server.base(), file_base}) {
    SCOPED_TRACE(base);
    const bool http = base == server.base();
    // At the limit: the hash, two blanks and a long file name.
    const std::string fits = hash + "  " + std::string(dist::COMPANION_MAX_SIZE.bytes - 67, 'm') + "\n";
    ASSERT_EQ(fits.size(), dist::COMPANION_MAX_SIZE.bytes);
    server.put("/m.toml.sha256", fits);
    write_file(dir / "m.toml.sha256", fits);
    auto r = dist::download_and_check(options(p), base + "/m.toml", std::nullopt, nullptr, ".toml",
                                      dist::MANIFEST_MAX_SIZE);
    ASSERT_TRUE(r) << r.error().to_alternate_string();
    r->reset();

    const std::string huge = hash + std::string(1 << 20, ' ');
    server.put("/m.toml.sha256", huge, {Fault::Kind::Stall, 0, 100});
    write_file(dir / "m.toml.sha256", huge);
    server.clear_requests();
    r = dist::download_and_check(options(p), base + "/m.toml", std::nullopt, nullptr, ".toml", dist::MANIFEST_MAX_SIZE);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_alternate_string().find("m.toml.sha256' is larger than 4096 bytes"), std::string::npos)
        << r.error().to_alternate_string();
    if (http) {
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].path, "/m.toml.sha256");
    }
    EXPECT_TRUE(tmp_files().empty());
  }
}

// A manifest larger than its limit is refused the same way.
TEST_F(DistDownloadTest, OversizedFilesAreRefused) {
  TestServer server;
  const std::string body = sample_content(10000);
  server.put("/f", body);
  server.put("/f.sha256", sha256_of(body));
  auto r = dist::download_and_check(options(proc), server.url("/f"), std::nullopt, nullptr, "", {9999});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_alternate_string().find("/f' is larger than 9999 bytes"), std::string::npos)
      << r.error().to_alternate_string();
  r = dist::download_and_check(options(proc), server.url("/f"), std::nullopt, nullptr, "", {10000});
  ASSERT_TRUE(r) << r.error().to_alternate_string();
}

TEST_F(DistDownloadTest, ChannelManifestWithItsChecksumHints) {
  TestServer server;
  const toolchain::ToolchainDesc desc{toolchain::Channel::stable(), std::nullopt,
                                      toolchain::TargetTuple("x86_64-unknown-linux-gnu")};
  auto p = Process::for_test({{"MORVEL_HOME", (dir / "home").string()}, {"MORVEL_DIST_SERVER", server.base()}});
  auto cfg = config::Cfg::from_env(dir.path(), config::Quiet::No, config::AllowAutoInstall::Yes, p);
  ASSERT_TRUE(cfg) << cfg.error().to_alternate_string();
  const auto opts = options(p);

  server.put("/dist/channel-zarn-stable.toml", MANIFEST);
  server.put("/dist/channel-zarn-stable.toml.sha256", sha256_of(MANIFEST));
  auto got = dist::download_channel_manifest(opts, std::nullopt, desc, *cfg);
  ASSERT_TRUE(got) << got.error().to_alternate_string();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->update_hash, sha256_of(MANIFEST).substr(0, 20));

  // A manifest whose hash does not match, from a mirror: the warning and the
  // hint naming the mirror.
  server.put("/dist/channel-zarn-stable.toml.sha256", sha256_of("something else"));
  {
    log::Capture logs("morvel=trace");
    got = dist::download_channel_manifest(opts, std::nullopt, desc, *cfg);
    ASSERT_FALSE(got);
    EXPECT_TRUE(outermost_is<morvel_error::ChecksumFailed>(got.error()));
    EXPECT_TRUE(logs.contains(got.error().message()));
    EXPECT_TRUE(logs.contains("this might indicate an issue with the third-party release server '" + server.base() +
                              "/dist'"));
    EXPECT_TRUE(logs.contains("> for more details"));
  }
  // A manifest that is not TOML: ParsingFile named "manifest".
  server.put("/dist/channel-zarn-stable.toml", "not [toml");
  server.put("/dist/channel-zarn-stable.toml.sha256", sha256_of("not [toml"));
  got = dist::download_channel_manifest(opts, std::nullopt, desc, *cfg);
  ASSERT_FALSE(got);
  EXPECT_TRUE(outermost_is<morvel_error::ParsingFile>(got.error()));
  EXPECT_TRUE(got.error().message().starts_with("could not parse manifest file: '"));
  // No manifest on the server: DownloadNotExists from its companion.
  got = dist::download_channel_manifest(
      opts, std::nullopt, toolchain::ToolchainDesc{toolchain::Channel::beta(), std::nullopt, desc.target}, *cfg);
  ASSERT_FALSE(got);
  EXPECT_TRUE(outermost_is<morvel_error::DownloadNotExists>(got.error()));
  EXPECT_TRUE(tmp_files().empty());
}

// --- component archives in the download cache ------------------------------

class ComponentDownloadTest : public DistDownloadTest {
 protected:
  ComponentDownloadTest() {
    server.put("/a.tar.xz", content);
  }
  Result<std::filesystem::path> fetch(unsigned retries = 3, const BackendCase& b = BACKENDS[0],
                                      std::map<std::string, std::string> env = {}) {
    auto p = process(b, std::move(env));
    return dist::download_component_with_retries(options(p), *download::Url::parse(server.url("/a.tar.xz")), hash,
                                                 status, retries);
  }
  std::filesystem::path cached() const { return download_dir / hash; }
  std::filesystem::path partial() const { return download_dir / (hash + ".partial"); }

  TestServer server;
  std::string content = sample_content(100000);
  std::string hash = sha256_of(content);
  download::DownloadStatus status{13};
};

TEST_F(ComponentDownloadTest, FreshThenReusedAfterRehashing) {
  for (const auto& b : BACKENDS) {
    SCOPED_TRACE(b.name);
    std::filesystem::remove_all(download_dir);
    server.clear_requests();
    auto r = fetch(3, b);
    ASSERT_TRUE(r) << r.error().to_alternate_string();
    EXPECT_EQ(*r, cached());
    EXPECT_EQ(read_file(cached()), content);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    EXPECT_EQ(server.requests().size(), 1u);

    log::Capture logs("morvel=trace");
    const auto style = status.style();
    ASSERT_TRUE(fetch(3, b));
    EXPECT_EQ(server.requests().size(), 1u);  // no new request
    EXPECT_TRUE(logs.contains("reusing previously downloaded file"));
    EXPECT_TRUE(logs.contains("checksum passed"));
    EXPECT_EQ(status.style(), style);
  }
}

// An archive another process may still read (it holds "<hash>.use") stays
// in the cache; the last one done with it deletes it, and its lock files.
TEST_F(ComponentDownloadTest, AnArchiveAnotherProcessReadsIsKept) {
  ASSERT_TRUE(fetch());
  {
    auto other = platform::LockedFile::create_and_lock(download_dir / (hash + ".use"), platform::LockMode::Shared,
                                                       platform::LockWait::Yes);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(dist::remove_cached_archive(download_dir, hash));
    EXPECT_TRUE(std::filesystem::exists(cached()));
  }
  ASSERT_TRUE(dist::remove_cached_archive(download_dir, hash));
  EXPECT_TRUE(holds_nothing(download_dir));
}

// Emptying the cache deletes what no process holds of the cache: an archive
// with its partial and lock files; an archive a process still reads stays
// with its lock files. Whatever else is there is the user's and stays,
// whatever its name. A cache folder that is a link is left alone.
TEST_F(ComponentDownloadTest, EmptyingTheCacheKeepsWhatAProcessHolds) {
  const std::string other_hash = sha256_of("another archive");
  std::filesystem::create_directories(download_dir);
  for (const char* suffix : {"", ".lock", ".use"}) write_file(download_dir / (hash + suffix), "");
  for (const char* suffix : {"", ".partial", ".lock", ".use"}) write_file(download_dir / (other_hash + suffix), "");
  const std::vector<std::string> users = {"iso", "movie.mkv", "notes.partial", "readme"};
  for (const char* name : {"movie.mkv", "iso/debian.iso", "readme", "notes.partial"}) write_file(download_dir / name, name);
  auto reader = platform::LockedFile::create_and_lock(download_dir / (hash + ".use"), platform::LockMode::Shared,
                                                      platform::LockWait::Yes);
  ASSERT_TRUE(reader.has_value());

  auto left = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(download_dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_TRUE(dist::remove_unused_downloads(download_dir));
  std::vector<std::string> held = {hash, hash + ".lock", hash + ".use"};
  held.insert(held.end(), users.begin(), users.end());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(left(), held);
  reader = std::unexpected(std::error_code());
  ASSERT_TRUE(dist::remove_unused_downloads(download_dir));
  EXPECT_EQ(left(), users);
  EXPECT_EQ(read_file(download_dir / "iso/debian.iso"), "iso/debian.iso");

  write_file(dir / "mine" / other_hash, "the user's");
  std::filesystem::remove_all(download_dir);
  std::filesystem::create_directory_symlink(dir / "mine", download_dir);
  EXPECT_FALSE(dist::remove_unused_downloads(download_dir));
  EXPECT_EQ(read_file(dir / "mine" / other_hash), "the user's");
}

TEST_F(ComponentDownloadTest, ACorruptCachedArchiveIsReplaced) {
  std::filesystem::create_directories(download_dir);
  write_file(cached(), "tampered");
  log::Capture logs("morvel=trace");
  ASSERT_TRUE(fetch());
  EXPECT_TRUE(logs.contains("bad checksum for cached download"));
  EXPECT_EQ(read_file(cached()), content);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ComponentDownloadTest, ServerErrorsAreRetriedMissingArchivesAreNot) {
  struct Case {
    const char* name;
    Fault fault;
    unsigned retries;
    bool want_ok;
    std::size_t want_requests;
  };
  const Case cases[] = {
      {"503 then success", {Fault::Kind::FailThen, 503, 1}, 3, true, 2},
      {"503 three times, three retries", {Fault::Kind::FailThen, 503, 3}, 3, true, 4},
      {"503 four times, three retries", {Fault::Kind::FailThen, 503, 4}, 3, false, 4},
      {"no retries", {Fault::Kind::FailThen, 503, 1}, 0, false, 1},
      {"404", {Fault::Kind::Status, 404}, 3, false, 1},
      {"404 whose body never comes", {Fault::Kind::Stall, 404, 0}, 3, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(download_dir);
    server.put("/a.tar.xz", content, c.fault);
    server.clear_requests();
    // The timeout only bounds a client that would wait for the stalled body.
    auto r = fetch(c.retries, BACKENDS[0], {{"MORVEL_DOWNLOAD_TIMEOUT", "30"}});
    EXPECT_EQ(bool(r), c.want_ok);
    EXPECT_EQ(server.requests().size(), c.want_requests);
    if (c.fault.status == 404) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(outermost_is<morvel_error::DownloadNotExists>(r.error())) << r.error().to_alternate_string();
    }
    // A failure leaves nothing behind: no partial file, no lock files.
    if (!c.want_ok) {
      EXPECT_TRUE(holds_nothing(download_dir));
    }
    if (c.want_ok) {
      EXPECT_EQ(status.style(), download::progress_style(13, download::PENDING_TEMPLATE));
    }
  }
}

// A wrong archive: ChecksumFailed, not retried, and the whole wrong file
// stays as a partial. The next run asks for the bytes after it, is refused
// (416), drops the partial and, retried, fetches the right archive afresh.
TEST_F(ComponentDownloadTest, WrongHashThenTheNextRunRecovers) {
  server.put("/a.tar.xz", sample_content(100));
  auto r = fetch();
  ASSERT_FALSE(r);
  EXPECT_TRUE(outermost_is<morvel_error::ChecksumFailed>(r.error()));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(partial()));

  server.put("/a.tar.xz", content.substr(0, 50));  // shorter than the partial
  server.clear_requests();
  r = fetch();
  ASSERT_FALSE(r);  // the wrong file is still what the server has
  server.put("/a.tar.xz", content);
  server.clear_requests();
  write_file(partial(), sample_content(200000));  // longer than the archive
  r = fetch();
  ASSERT_TRUE(r) << r.error().to_alternate_string();
  EXPECT_EQ(read_file(*r), content);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].range, "bytes=200000-");
  EXPECT_EQ(reqs[1].range, "");
}

TEST_F(ComponentDownloadTest, ResumedDownloadThatTimesOutKeepsItsPartial) {
  std::filesystem::create_directories(download_dir);
  write_file(partial(), content.substr(0, 1000));
  server.put("/a.tar.xz", content, {Fault::Kind::Stall, 0, 20000});
  auto r = fetch(3, BACKENDS[0], {{"MORVEL_DOWNLOAD_TIMEOUT", "1"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(outermost_is<morvel_error::IncompletePartialFile>(r.error()));
  EXPECT_EQ(r.error().message(), "partially downloaded file was kept for resumption, please try again");
  EXPECT_EQ(server.requests().size(), 1u);  // not retried
  EXPECT_EQ(read_file(partial()), content.substr(0, 21000));
  server.set_fault("/a.tar.xz", {});
  ASSERT_TRUE(fetch());
  EXPECT_EQ(read_file(cached()), content);
}

// A refused connection leaves no partial file (there is nothing to resume
// from), so the retries are fresh downloads and no error claims a partial
// file was kept. An empty partial file found in the cache goes the same way.
TEST_F(ComponentDownloadTest, ARefusedConnectionKeepsNoPartialFile) {
  const auto refused = *download::Url::parse("http://127.0.0.1:1/a.tar.xz");  // nothing listens there
  for (bool empty_partial : {false, true}) {
    SCOPED_TRACE(empty_partial ? "empty partial file before" : "no partial file before");
    std::filesystem::create_directories(download_dir);
    if (empty_partial) write_file(partial(), "");
    auto p = process(BACKENDS[0]);
    auto r = dist::download_component_with_retries(options(p), refused, hash, status, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(outermost_is<morvel_error::DownloadingFile>(r.error())) << r.error().to_alternate_string();
    EXPECT_EQ(r.error().to_alternate_string().find("kept"), std::string::npos) << r.error().to_alternate_string();
    EXPECT_TRUE(holds_nothing(download_dir));  // nor its lock files
  }
}

// An archive larger than the disk: announced, it is refused before a byte is
// written; of unknown length, it is stopped before it would leave less than
// the reserve free (a smaller free figure stands in for the disk's). Either
// way the error names the address, nothing stays and nothing is retried.
TEST_F(ComponentDownloadTest, AnArchiveLargerThanTheDiskIsRefused) {
  const std::size_t petabyte = std::size_t{1} << 50;
  constexpr std::uint64_t RESERVE = std::uint64_t{16} << 20;
  const std::string free = std::to_string(RESERVE + 300000);
  struct Case {
    const char* name;
    Fault fault;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const std::string url = server.url("/a.tar.xz");
  const Case cases[] = {
      {"announced", {Fault::Kind::Huge, 0, petabyte}, {},
       "'" + url + "' is 1125899906842624 bytes, more than the "},
      {"announced, more than the figure", {Fault::Kind::Huge, 0, 300001}, {{"MORVEL_TEST_ONLY_FREE_SPACE", "300000"}},
       "'" + url + "' is 300001 bytes, more than the 300000 bytes free in '" + download_dir.string() + "'"},
      {"without end", {Fault::Kind::Endless}, {{"MORVEL_TEST_ONLY_FREE_SPACE", free}},
       "'" + url + "' was stopped after "},
  };
  for (const auto& b : BACKENDS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(b.name) + ", " + c.name);
      std::filesystem::remove_all(download_dir);
      server.put("/a.tar.xz", content, c.fault);
      server.clear_requests();
      auto r = fetch(3, b, c.env);
      ASSERT_FALSE(r);
      const std::string text = r.error().to_alternate_string();
      EXPECT_TRUE(text.starts_with(c.error)) << text;
      EXPECT_TRUE(text.ends_with("No space left on device (os error 28)")) << text;
      if (c.fault.kind == Fault::Kind::Endless && text.starts_with(c.error)) {
        // Stopped at the block that would have eaten into the reserve.
        const auto after = std::stoull(text.substr(c.error.size()));
        EXPECT_LE(after, 300000u) << text;
        EXPECT_GT(after, 300000u - 65536u) << text;
        EXPECT_NE(text.find("bytes: the rest would leave less than 16777216 bytes free in '" + download_dir.string() + "'"),
                  std::string::npos)
            << text;
      }
      EXPECT_EQ(server.requests().size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(partial()));
      EXPECT_FALSE(std::filesystem::exists(cached()));
    }
  }
}

TEST_F(ComponentDownloadTest, OnlyADigestMayNameACacheFile) {
  std::filesystem::create_directories(download_dir);
  write_file(dir / "victim", "precious");
  // Every name that could reach a file points into the scratch folder, so a
  // broken check harms nothing outside the test.
  for (std::string bad : {std::string("../victim"), (dir / "victim").string(), std::string(""), hash.substr(0, 63),
                          hash + "0", std::string(64, 'A')}) {
    SCOPED_TRACE(bad);
    auto p = process(BACKENDS[0]);
    auto r = dist::download_component(options(p), *download::Url::parse(server.url("/a.tar.xz")), bad, status);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("is not 64 lowercase hexadecimal digits"), std::string::npos);
  }
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_TRUE(holds_nothing(download_dir));
  EXPECT_TRUE(server.requests().empty());
}

TEST(MaxRetries, FromTheEnvironment) {
  const std::pair<const char*, unsigned> cases[] = {{nullptr, 3}, {"", 3}, {"0", 0}, {"+5", 5}, {"x", 3}, {"-1", 3}};
  for (auto [value, want] : cases) {
    SCOPED_TRACE(value ? value : "(unset)");
    std::map<std::string, std::string> env;
    if (value) env["MORVEL_MAX_RETRIES"] = value;
    EXPECT_EQ(dist::max_retries_from_env(Process::for_test(env)), want);
  }
}

}  // namespace
}  // namespace morvel::test
