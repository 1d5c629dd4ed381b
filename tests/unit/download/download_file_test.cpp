#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "download/download_file.hpp"
#include "errors/download_error.hpp"
#include "errors/morvel_error.hpp"
#include "log/capture.hpp"
#include "support/run_exe.hpp"
#include "unit/download/download_fixture.hpp"

namespace morvel::test {
namespace {

using download::DownloadStatus;
using download::Sha256;
using download::Url;

Url url_of(const std::string& text) { return *Url::parse(text); }

bool has(const Error& e, auto pred) {
  const auto* m = e.find<MorvelError>();
  return m && pred(*m);
}
bool not_exists(const Error& e) { return has(e, [](auto& m) { return m.template is<morvel_error::DownloadNotExists>(); }); }
bool downloading(const Error& e) { return has(e, [](auto& m) { return m.template is<morvel_error::DownloadingFile>(); }); }

// Every transport on every back end: a whole download, then the same file
// resumed from a partial copy; the hasher sees the whole file each time.
TEST_F(DownloadTest, WholeAndResumedDownloadsHashRightEverywhere) {
  const std::string content = sample_content(300000);
  const TestServer::Tls tls{ca.server_cert, ca.server_key};
  TestServer http, https(tls);
  http.put("/f", content);
  https.put("/f", content);
  write_file(dir / "source", content);
  const std::string file_url = "file://" + (dir / "source").string();

  for (const auto& b : BACKENDS) {
    for (const std::string& base : {http.base(), https.base(), std::string()}) {
      const std::string url = base.empty() ? file_url : base + "/f";
      SCOPED_TRACE(std::string(b.name) + " " + url);
      const auto target = dir / "target";
      {
        Sha256 h;
        DownloadStatus status(13);
        ASSERT_TRUE(download::download_file(url_of(url), target, &h, &status, process(b)));
        EXPECT_EQ(h.finish_hex(), sha256_of(content));
        EXPECT_EQ(read_file(target), content);
        EXPECT_EQ(status.position(), content.size());
        // The built-in client takes a local file's size as announced, as a
        // server's would; libcurl's file:// reading (the deprecated curl
        // back end) announces none.
        if (!base.empty() || std::string_view(b.name) == "http_client") {
          EXPECT_EQ(status.length(), content.size());
        }
      }
      http.clear_requests();
      https.clear_requests();
      write_file(target, content.substr(0, 100000));
      Sha256 h;
      DownloadStatus status(13);
      ASSERT_TRUE(download::download_file_with_resume(url_of(url), target, &h, true, &status, process(b)));
      EXPECT_EQ(h.finish_hex(), sha256_of(content));
      EXPECT_EQ(read_file(target), content);
      if (!base.empty()) {
        auto reqs = (base == http.base() ? http : https).requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].range, "bytes=100000-");
      }
      if (!base.empty() || std::string_view(b.name) == "http_client") {
        EXPECT_EQ(status.length(), content.size());  // the resume offset included
      }
      std::filesystem::remove(target);
    }
  }
}

// Failures, classified; after each the partial file is gone.
TEST_F(DownloadTest, FailuresAreClassifiedAndTheFileRemoved) {
  TestServer server;
  const std::string content = sample_content(5000);
  server.put("/f", content);
  server.put("/gone", "", {Fault::Kind::Status, 410});
  server.put("/broken", "", {Fault::Kind::Status, 503});
  server.put("/cut", content, {Fault::Kind::CutShort, 0, 1000});
  server.put("/moved", "", {Fault::Kind::Redirect, 0, 0, server.url("/f")});
  struct Case {
    const char* name;
    std::string url;
    std::size_t partial;  // bytes of partial file; 0: none, not resuming
    bool want_ok, want_not_exists;
  };
  const Case cases[] = {
      {"404", server.url("/missing"), 0, false, true},
      {"410", server.url("/gone"), 0, false, true},
      {"503", server.url("/broken"), 0, false, false},
      {"cut short", server.url("/cut"), 0, false, false},
      {"416", server.url("/f"), 5000, false, false},
      {"redirect", server.url("/moved"), 0, true, false},
      {"missing file", "file://" + (dir / "nothing").string(), 0, false, true},
      {"directory", "file://" + dir.path().string(), 0, false, true},
  };
  // How libcurl's own file reader treats a directory is its business.
  auto skip = [](const BackendCase& b, const Case& c) { return std::string(b.name) == "curl" && c.name == std::string("directory"); };
  for (const auto& b : BACKENDS) {
    for (const auto& c : cases) {
      if (skip(b, c)) continue;
      SCOPED_TRACE(std::string(b.name) + " " + c.name);
      const auto target = dir / "target";
      if (c.partial) write_file(target, content.substr(0, c.partial));
      auto r = download::download_file_with_resume(url_of(c.url), target, nullptr, c.partial > 0, nullptr, process(b));
      if (c.want_ok) {
        ASSERT_TRUE(r) << r.error().to_alternate_string();
        EXPECT_EQ(read_file(target), content);
        std::filesystem::remove(target);
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(not_exists(r.error()), c.want_not_exists) << r.error().to_alternate_string();
      EXPECT_EQ(downloading(r.error()), !c.want_not_exists) << r.error().to_alternate_string();
      EXPECT_EQ(r.error().message(), fmt::format("could not download file from '{}' to '{}'", c.url, target.string()));
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// A server that answers a request for the rest of a file with the whole
// file: the partial file (however long, whatever it holds) is dropped and
// the file taken whole from a second request, the hasher and the status
// started over, on both back ends.
TEST_F(DownloadTest, AServerThatDoesNotResumeGivesTheWholeFile) {
  TestServer server;
  const std::string content = sample_content(5000);
  server.put("/f", content, {Fault::Kind::IgnoreRange});
  const auto target = dir / "target";
  for (const auto& b : BACKENDS) {
    for (std::size_t partial : {std::size_t{10}, content.size(), content.size() + 5}) {
      SCOPED_TRACE(fmt::format("{}, partial file of {} bytes", b.name, partial));
      write_file(target, std::string(partial, 'j'));
      server.clear_requests();
      Sha256 h;
      DownloadStatus status(13);
      auto r = download::download_file_with_resume(url_of(server.url("/f")), target, &h, true, &status, process(b));
      EXPECT_TRUE(r) << r.error().to_alternate_string();
      if (!r) continue;
      EXPECT_EQ(read_file(target), content);
      EXPECT_EQ(h.finish_hex(), sha256_of(content));
      EXPECT_EQ(status.position(), content.size());
      const auto reqs = server.requests();
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[0].range, fmt::format("bytes={}-", partial));
      EXPECT_EQ(reqs[1].range, "");
    }
  }
}

// A resumed download needs room for the rest of the file only: the rest
// fitting exactly is taken, one byte more than is free is refused before
// anything is written, and the partial file then goes.
TEST_F(DownloadTest, AResumeNeedsRoomForTheRestOnly) {
  TestServer server;
  const std::string content = sample_content(300000);
  server.put("/f", content);
  const auto target = dir / "target";
  constexpr std::size_t PARTIAL = 200000, REST = 100000;
  for (const auto& b : BACKENDS) {
    for (std::size_t free : {REST, REST - 1}) {
      SCOPED_TRACE(fmt::format("{}, {} bytes free", b.name, free));
      write_file(target, content.substr(0, PARTIAL));
      server.clear_requests();
      auto r = download::download_file_with_resume(url_of(server.url("/f")), target, nullptr, true, nullptr,
                                                   process(b, {{std::string(download::TEST_FREE_SPACE_VAR),
                                                                std::to_string(free)}}));
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].range, fmt::format("bytes={}-", PARTIAL));
      if (free == REST) {
        EXPECT_TRUE(r) << r.error().to_alternate_string();
        if (r) {
          EXPECT_EQ(read_file(target), content);
        }
        continue;
      }
      ASSERT_FALSE(r);
      const std::string text = r.error().to_alternate_string();
      EXPECT_NE(text.find(fmt::format("is {} bytes, more than the {} bytes free in", REST, free)), std::string::npos)
          << text;
      EXPECT_TRUE(text.ends_with("No space left on device (os error 28)")) << text;
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// Signals the first length a download announces.
struct LengthSeen : download::ProgressLine {
  std::promise<std::uint64_t> length;
  bool seen = false;
  void reset_with_length(std::uint64_t n) override {
    if (n > 0 && !std::exchange(seen, true)) length.set_value(n);
  }
  void advance(std::uint64_t) override {}
  void set_style(const std::string&, std::string_view) override {}
  void redraw() override {}
  void finish() override {}
};

// Downloads at once share the free space: while one holds its announced
// length (its server stalls after a few bytes), one of unknown length beside
// it is stopped where the two together would eat into the reserve, not
// where it alone would. Each failed download leaves no file.
TEST_F(DownloadTest, DownloadsAtOnceKeepTheReserveTogether) {
  TestServer server;
  constexpr std::uint64_t RESERVE = std::uint64_t{16} << 20, HELD = std::uint64_t{1} << 20, LEFT = 300000;
  server.put("/held", sample_content(HELD), {Fault::Kind::Stall, 0, 1000});
  server.put("/endless", "", {Fault::Kind::Endless});
  const auto p = process(BACKENDS[0], {{std::string(download::TEST_FREE_SPACE_VAR), std::to_string(RESERVE + HELD + LEFT)},
                                       {"MORVEL_DOWNLOAD_TIMEOUT", "3600"}});
  auto line = std::make_shared<LengthSeen>();
  auto announced = line->length.get_future();
  auto held = std::async(std::launch::async, [&] {
    DownloadStatus status(13, line);
    return download::download_file(url_of(server.url("/held")), dir / "held", nullptr, &status, p);
  });
  const bool held_announced = announced.wait_for(HANG_LIMIT) == std::future_status::ready;
  std::optional<Result<void>> endless;
  if (held_announced)
    endless = download::download_file(url_of(server.url("/endless")), dir / "endless", nullptr, nullptr, p);
  server.release();
  EXPECT_FALSE(held.get());  // cut short when released
  ASSERT_TRUE(held_announced) << "the held download announced no length";
  EXPECT_EQ(announced.get(), HELD);
  const auto& r = *endless;
  ASSERT_FALSE(r);
  const std::string text = r.error().to_alternate_string();
  const std::string stopped = "was stopped after ";
  const auto at = text.find(stopped);
  ASSERT_NE(at, std::string::npos) << text;
  const auto after = std::stoull(text.substr(at + stopped.size()));
  EXPECT_LE(after, LEFT) << text;
  EXPECT_GT(after, LEFT - 65536) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "endless"));
  EXPECT_FALSE(std::filesystem::exists(dir / "held"));
}

// The HTTP client judges the status as soon as the head has arrived: an
// error status is the result at once, whatever its body does next. The
// stalled bodies are held until the server goes at the end of the test, so
// the client can only have returned while they were held; the timeout only
// bounds a client that waits for the body.
TEST_F(DownloadTest, AnErrorStatusIsTheResultWhenItsHeadArrives) {
  TestServer server;
  const std::string body = sample_content(5000);
  struct Case {
    const char* name;
    Fault fault;
    bool want_not_exists;
  };
  const Case cases[] = {
      {"404, body stalls", {Fault::Kind::Stall, 404, 0}, true},
      {"503, body stalls after some bytes", {Fault::Kind::Stall, 503, 100}, false},
      {"404, body cut", {Fault::Kind::CutShort, 404, 0}, true},
      {"500, body cut after some bytes", {Fault::Kind::CutShort, 500, 100}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fmt::format("/{}", c.fault.status) + (c.fault.kind == Fault::Kind::Stall ? "s" : "c");
    server.put(path, body, c.fault);
    const auto target = dir / "target";
    for (bool resume : {false, true}) {
      if (resume) write_file(target, body.substr(0, 10));
      auto r = download::download_file_with_resume(url_of(server.url(path)), target, nullptr, resume, nullptr,
                                                   process(BACKENDS[0], {{"MORVEL_DOWNLOAD_TIMEOUT", "30"}}));
      ASSERT_FALSE(r);
      const auto* d = r.error().find<DownloadError>();
      ASSERT_TRUE(d) << r.error().to_alternate_string();
      const auto* status = d->as<download_error::HttpStatus>();
      ASSERT_TRUE(status) << r.error().to_alternate_string();
      EXPECT_EQ(status->code, static_cast<std::uint32_t>(c.fault.status));
      EXPECT_EQ(not_exists(r.error()), c.want_not_exists);
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// A body that stops flowing fails after MORVEL_DOWNLOAD_TIMEOUT on both back
// ends. Resuming on the HTTP client keeps the partial file for the next
// attempt, which asks for the rest and completes the file.
TEST_F(DownloadTest, StalledBodyTimesOutAndTheHttpClientResumesLater) {
  TestServer server;
  const std::string content = sample_content(200000);
  for (const auto& b : BACKENDS) {
    SCOPED_TRACE(b.name);
    download::detail::reset_clients_for_test();
    server.put("/f", content, {Fault::Kind::Stall, 0, 70000});
    const bool http_client = std::string(b.name) == "http_client";
    const auto target = dir / "target";
    write_file(target, content.substr(0, 5));
    auto r = download::download_file_with_resume(url_of(server.url("/f")), target, nullptr, true, nullptr,
                                                 process(b, {{"MORVEL_DOWNLOAD_TIMEOUT", "1"}}));
    ASSERT_FALSE(r);
    EXPECT_TRUE(downloading(r.error())) << r.error().to_alternate_string();
    EXPECT_EQ(download::keeps_partial_file(r.error()), http_client);
    if (!http_client) {
      EXPECT_FALSE(std::filesystem::exists(target));
      continue;
    }
    const auto kept = read_file(target);
    ASSERT_EQ(kept.size(), 70005u);  // the 5 bytes it had and the 70000 sent before the stall
    ASSERT_TRUE(kept == content.substr(0, 70005));
    server.set_fault("/f", {});
    server.clear_requests();
    Sha256 h;
    ASSERT_TRUE(download::download_file_with_resume(url_of(server.url("/f")), target, &h, true, nullptr, process(b)));
    EXPECT_EQ(h.finish_hex(), sha256_of(content));
    EXPECT_EQ(server.requests().at(0).range, "bytes=70005-");
  }
}

// A body that trickles (a byte every 200 ms, under the floor of ten bytes a
// second) fails within MORVEL_DOWNLOAD_TIMEOUT as a timeout, on both back
// ends. Trickled to its end the body would take some 8 s.
TEST_F(DownloadTest, TricklingBodyFailsAsATimeout) {
  TestServer server;
  server.put("/f", sample_content(40), {Fault::Kind::Trickle});
  for (const auto& b : BACKENDS) {
    SCOPED_TRACE(b.name);
    download::detail::reset_clients_for_test();
    const auto target = dir / "target";
    auto r = download::download_file(url_of(server.url("/f")), target, nullptr, nullptr,
                                     process(b, {{"MORVEL_DOWNLOAD_TIMEOUT", "1"}}));
    if (r) {
      ADD_FAILURE() << "the trickle was read to its end";
      continue;
    }
    EXPECT_TRUE(downloading(r.error())) << r.error().to_alternate_string();
    const auto* d = r.error().find<DownloadError>();
    ASSERT_TRUE(d);
    if (const auto* h = d->as<download_error::HttpClient>()) {
      EXPECT_TRUE(h->timeout) << h->message;
    } else {
      const auto* c = d->as<download_error::CurlError>();
      ASSERT_TRUE(c) << r.error().to_alternate_string();
      EXPECT_EQ(c->code, 28) << c->description;  // libcurl's "timed out"
    }
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// A redirect to itself ends at the eleventh answer on both back ends.
TEST_F(DownloadTest, RedirectLoopEndsAtTheLimit) {
  TestServer server;
  server.put("/loop", "", {Fault::Kind::Redirect, 0, 0, server.url("/loop")});
  for (const auto& b : BACKENDS) {
    SCOPED_TRACE(b.name);
    server.clear_requests();
    auto r = download::download_file(url_of(server.url("/loop")), dir / "target", nullptr, nullptr, process(b));
    ASSERT_FALSE(r);
    EXPECT_TRUE(downloading(r.error())) << r.error().to_alternate_string();
    EXPECT_NE(r.error().to_alternate_string().find("Maximum (10) redirects followed"), std::string::npos)
        << r.error().to_alternate_string();
    EXPECT_EQ(server.requests().size(), 11u);
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
  }
}

TEST_F(DownloadTest, UnknownCertificateAuthorityIsRefused) {
  const TestServer::Tls tls{ca.server_cert, ca.server_key};
  TestServer https(tls);
  https.put("/f", "data");
  // Another authority than the one that signed the server's certificate.
  ScratchDir other;
  const auto other_ca = make_test_ca(other.path());
  set_real_env("MORVEL_TEST_ONLY_CA_FILE", other_ca.ca_cert.c_str());
  for (const auto& b : BACKENDS) {
    SCOPED_TRACE(b.name);
    download::detail::reset_clients_for_test();
    auto r = download::download_file(url_of(https.url("/f")), dir / "target", nullptr, nullptr, process(b));
    ASSERT_FALSE(r);
    EXPECT_TRUE(downloading(r.error()));
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
  }
}

TEST_F(DownloadTest, ThroughAConnectProxy) {
  const TestServer::Tls tls{ca.server_cert, ca.server_key};
  TestServer https(tls);
  const std::string content = sample_content(50000);
  https.put("/f", content);
  ConnectProxy proxy;
  set_real_env("https_proxy", fmt::format("127.0.0.1:{}", proxy.port()).c_str());
  Sha256 h;
  ASSERT_TRUE(download::download_file(url_of(https.url("/f")), dir / "target", &h, nullptr, process(BACKENDS[0])));
  EXPECT_EQ(h.finish_hex(), sha256_of(content));
  const auto port = https.base().substr(https.base().rfind(':') + 1);
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + port});
}

TEST_F(DownloadTest, CredentialsNeverReachErrorsOrLogs) {
  TestServer server;
  log::Capture logs("trace");
  const std::string url = server.url("/missing");
  const std::string with_credentials = "http://user:hunter2@" + url.substr(7);
  set_real_env("http_proxy", "http://proxyuser:hunter2@127.0.0.1:1");  // nothing listens there
  for (const auto& b : BACKENDS) {
    SCOPED_TRACE(b.name);
    auto r = download::download_file(url_of(with_credentials), dir / "target", nullptr, nullptr, process(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_alternate_string().find("hunter2"), std::string::npos) << r.error().to_alternate_string();
  }
  EXPECT_FALSE(logs.contains("hunter2")) << logs.text();
  EXPECT_TRUE(logs.contains("downloading file"));
}

TEST_F(DownloadTest, SpecialFilesAtTheTargetNeitherBlockNorAreWrittenThrough) {
  TestServer server;
  server.put("/f", "content");
  const auto fifo = dir / "fifo";
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resuming" : "fresh");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto download = std::async(std::launch::async, [&] {
      return download::download_file_with_resume(url_of(server.url("/f")), fifo, nullptr, resume, nullptr,
                                                 process(BACKENDS[0]));
    });
    const bool ended = download.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    if (!ended) {
      // An open that waits for the FIFO's other end: be that end, so the
      // download (and the test) can end.
      const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      download.wait();
      if (other_end >= 0) ::close(other_end);
    }
    EXPECT_TRUE(ended) << "the download waited at the FIFO";
    auto r = download.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<IoError>());
    std::filesystem::remove(fifo);
  }
  // A link at the target is not followed.
  write_file(dir / "elsewhere", "keep me");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
  ASSERT_FALSE(download::download_file(url_of(server.url("/f")), dir / "link", nullptr, nullptr, process(BACKENDS[0])));
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep me");
}

TEST_F(DownloadTest, AnUnreadablePartialFileIsStartedAfreshNotAppendedTo) {
  TestServer server;
  const std::string content = sample_content(4000);
  server.put("/f", content);
  const auto target = dir / "target";
  write_file(target, "stale bytes the hasher never saw");
  std::filesystem::permissions(target, std::filesystem::perms::owner_write);
  // Root reads any file, so as root the download runs in a child that has
  // become an ordinary account owning the scratch folder.
  constexpr uid_t NOBODY = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.path().c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chown(target.c_str(), NOBODY, NOBODY), 0);
  }
  pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    if (root && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(3);
    Sha256 h;
    auto r = download::download_file_with_resume(url_of(server.url("/f")), target, &h, true, nullptr, process(BACKENDS[0]));
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  EXPECT_EQ(read_file(target), content);
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().at(0).range, "");
}

TEST(DownloadEnv, TimeoutValues) {
  struct Case {
    const char* value;
    long want;  // -1: error
  };
  const Case cases[] = {{nullptr, 180}, {"", 180}, {"+30", 30}, {"30", 30}, {"0", -1},
                        {"-5", -1},     {"+", -1}, {" 30", -1}, {"30s", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::map<std::string, std::string> env;
    if (c.value) env["MORVEL_DOWNLOAD_TIMEOUT"] = c.value;
    auto t = download::timeout_from_env(Process::for_test(env));
    if (c.want < 0) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message(),
                "invalid value in MORVEL_DOWNLOAD_TIMEOUT -- must be a natural number greater than zero");
    } else {
      ASSERT_TRUE(t);
      EXPECT_EQ(t->count(), c.want);
    }
  }
}

TEST(DownloadEnv, MalformedTimeoutTouchesNothing) {
  ScratchDir dir;
  write_file(dir / "partial", "abc");
  auto r = download::download_file_with_resume(*Url::parse("http://127.0.0.1:1/f"), dir / "partial", nullptr, true,
                                               nullptr, Process::for_test({{"MORVEL_DOWNLOAD_TIMEOUT", "0"}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(downloading(r.error()));
  EXPECT_EQ(read_file(dir / "partial"), "abc");
}

TEST(DownloadEnv, BackendChoiceWithItsWarnings) {
  using download::DownloadBackend;
  using download::TlsFlavor;
  struct Case {
    const char *name, *curl, *zarnls;
    DownloadBackend want;
    std::vector<std::string_view> lines;
  };
  const std::string_view curl_warn = "MORVEL_USE_CURL is set; the curl backend is deprecated,";
  const std::string_view zarnls_warn = "MORVEL_USE_ZARNLS is set to `0`; the native-tls backend is deprecated,";
  const Case cases[] = {
      {"nothing", nullptr, nullptr, DownloadBackend::http_client(TlsFlavor::BuiltinTls), {}},
      {"empty curl", "", nullptr, DownloadBackend::http_client(TlsFlavor::BuiltinTls), {}},
      {"curl 0", "0", nullptr, DownloadBackend::http_client(TlsFlavor::BuiltinTls), {}},
      {"curl no", "no", nullptr, DownloadBackend::curl(), {curl_warn}},
      {"curl and zarnls", "1", "1", DownloadBackend::http_client(TlsFlavor::BuiltinTls),
       {curl_warn, "both MORVEL_USE_CURL and MORVEL_USE_ZARNLS are set, using libcurl-client with zarnls"}},
      {"zarnls 0", nullptr, "0", DownloadBackend::http_client(TlsFlavor::NativeTls), {zarnls_warn}},
      {"curl and zarnls 0", "1", "0", DownloadBackend::http_client(TlsFlavor::NativeTls),
       {curl_warn, zarnls_warn,
        "MORVEL_USE_CURL is set and MORVEL_USE_ZARNLS is set to off, using libcurl-client with native-tls"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env;
    if (c.curl) env["MORVEL_USE_CURL"] = c.curl;
    if (c.zarnls) env["MORVEL_USE_ZARNLS"] = c.zarnls;
    log::Capture logs("trace");
    EXPECT_EQ(download::backend_from_env(Process::for_test(env)), c.want);
    std::size_t at = 0;
    const std::string text = logs.text();
    for (auto line : c.lines) {
      at = text.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    if (c.lines.empty()) {
      EXPECT_EQ(text, "");
    }
    if (!c.lines.empty() && c.lines[0] == curl_warn) {
      EXPECT_TRUE(logs.contains(
          "deprecated,\n            please file an issue if the default download backend does not work for your use case"));
    }
  }
}

}  // namespace
}  // namespace morvel::test
