// The loopback HTTP server in this process: how it parses request heads, and
// what it does at its bound of connections and when the system runs short
// of descriptors, threads or memory. The whole-program behaviour (files,
// methods, pipelining, errors, signals) is tested through `morvel doc --serve`.

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_head.hpp"
#include "platform/http_server.hpp"
#include "platform/thread.hpp"
#include "support/allocation_failure.hpp"
#include "support/descriptors.hpp"
#include "support/http_conn.hpp"

namespace morvel::test {
namespace {

using platform::http::BodyFraming;

TEST(HttpHead, ParsesWhatFramesARequestAndRefusesWhatCouldMisframeIt) {
  struct Case {
    std::string name, head;
    int status;  // 0: parsed
    BodyFraming framing = BodyFraming::None;
    bool keep_alive = true;
  };
  const Case cases[] = {
      {"plain", "GET /a?b HTTP/1.1\r\nHost: h\r\n\r\n", 0},
      {"bare line ends, empty line before", "\r\nget /a HTTP/1.1\nHost: h\n\n", 0},
      {"any method", "PROPFIND /a HTTP/1.1\r\n\r\n", 0},
      {"length", "POST /a HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 0, BodyFraming::Length},
      {"same length twice", "POST /a HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\n", 0, BodyFraming::Length},
      {"chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", 0, BodyFraming::Chunked},
      {"close asked", "GET /a HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", 0, BodyFraming::None, false},
      {"HTTP/1.0 closes", "GET /a HTTP/1.0\r\n\r\n", 0, BodyFraming::None, false},
      {"no version", "GET /a\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\n\r\n", 400},
      {"control in target", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), 400},
      {"other major version", "GET /a HTTP/2.0\r\n\r\n", 505},
      {"version malformed", "GET /a HTTP/1.10\r\n\r\n", 400},
      {"space before colon", "GET /a HTTP/1.1\r\nHost : h\r\n\r\n", 400},
      {"folded line", "GET /a HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
      {"two hosts", "GET /a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"signed length", "POST /a HTTP/1.1\r\nContent-Length: +3\r\n\r\n", 400},
      {"conflicting lengths", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"length and coding", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"coding not ending in chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(platform::http::head_length(c.head), c.head.size());
    auto head = platform::http::parse_request_head(c.head);
    if (c.status != 0) {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error().status, c.status);
      continue;
    }
    ASSERT_TRUE(head) << head.error().why;
    EXPECT_EQ(head->framing, c.framing);
    EXPECT_EQ(head->keep_alive, c.keep_alive);
  }
  auto plain = platform::http::parse_request_head(cases[0].head).value();
  EXPECT_EQ(plain.method, "GET");
  EXPECT_EQ(plain.target, "/a?b");
  EXPECT_EQ(plain.host, "h");
  EXPECT_EQ(platform::http::parse_request_head(cases[3].head)->content_length, 12u);

  // A head is whole only with its empty line; a pipelined one after it stays.
  EXPECT_EQ(platform::http::head_length("GET / HTTP/1.1\r\nHost: h\r\n"), std::nullopt);
  EXPECT_EQ(platform::http::head_length("\r\n\r\n"), std::nullopt);
  EXPECT_EQ(platform::http::head_length("GET / HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"), 18u);

  EXPECT_EQ(platform::http::parse_chunk_size("1aF;name=value"), 0x1afu);
  EXPECT_EQ(platform::http::parse_chunk_size("0"), 0u);
  EXPECT_EQ(platform::http::parse_chunk_size(""), std::nullopt);
  EXPECT_EQ(platform::http::parse_chunk_size("x1"), std::nullopt);
  EXPECT_EQ(platform::http::parse_chunk_size("10000000000000000"), std::nullopt);
}

// The server on a thread of this test, answering each request with its
// target; a request for "/hold" waits in the handler until released.
class ServerInTest {
 public:
  explicit ServerInTest(platform::HttpLimits limits) {
    // Noted without allocating, so a report made while memory is short is kept.
    connection_errors.reserve(16);
    accept_errors.reserve(16);
    auto listener = std::make_shared<platform::LoopbackListener>(platform::LoopbackListener::bind().value());
    port = listener->port().value();
    platform::HttpReports reports{[this](std::string_view why) { note(connection_errors, why); },
                                  [this](std::string_view why) { note(accept_errors, why); }};
    auto handler = [this](const platform::HttpRequest& r) {
      std::unique_lock lock(m_mutex);
      if (r.target == "/no-memory") throw std::bad_alloc();
      if (r.target == "/hold") {
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
      }
      served_after_release.push_back(r.target + (m_released ? "" : " (before release)"));
      return platform::HttpResponse{200, {}, r.target};
    };
    m_thread = platform::NamedThread::start("test-http", 0, [this, listener, handler, reports, limits] {
      (void)platform::serve_until_readable(std::move(*listener), handler, reports, limits, m_stop);
    }).value();
  }
  ~ServerInTest() {
    release();
    std::uint64_t one = 1;
    (void)!::write(m_stop.get(), &one, sizeof one);
    m_thread->join();
  }

  void wait_until_holding() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_holding; });
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  std::vector<std::string> notes(const std::vector<std::string>& list) {
    std::lock_guard lock(m_mutex);
    return list;
  }

  int port = 0;
  std::vector<std::string> connection_errors, accept_errors, served_after_release;

 private:
  void note(std::vector<std::string>& list, std::string_view why) {
    std::lock_guard lock(m_mutex);
    list.emplace_back(why);
  }

  platform::fs::Fd m_stop{::eventfd(0, EFD_CLOEXEC)};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_holding = false, m_released = false;
  std::optional<platform::NamedThread> m_thread;

};

std::string get_request(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n"; }

TEST(HttpServer, AtTheBoundTheConnectionIdleLongestMakesRoom) {
  ServerInTest s(platform::HttpLimits{.connections = 2});
  // `first` was taken first, but `second` has waited longer since its last request.
  Conn first(s.port);
  ASSERT_TRUE(first.send(get_request("/1")));
  ASSERT_EQ(first.reply().value().body, "/1");
  Conn second(s.port);
  for (auto [c, target] : {std::pair{&second, "/2"}, {&first, "/3"}}) {
    ASSERT_TRUE(c->send(get_request(target)));
    ASSERT_EQ(c->reply().value().body, target);
  }

  Conn third(s.port);
  ASSERT_TRUE(third.send(get_request("/4")));
  EXPECT_EQ(third.reply().value().body, "/4");
  // It was closed, quietly; the other still serves.
  EXPECT_TRUE(second.ended_by_server());
  ASSERT_TRUE(first.send(get_request("/again")));
  EXPECT_EQ(first.reply().value().body, "/again");
  EXPECT_TRUE(s.notes(s.connection_errors).empty());
}

TEST(HttpServer, AtTheBoundEveryRequestThatArrivedIsAnswered) {
  // Many clients at once, each asking once: a connection taken but not yet
  // read from has work, so the others wait for room instead of closing it.
  ServerInTest s(platform::HttpLimits{.connections = 2});
  std::vector<std::unique_ptr<Conn>> clients;
  for (int i = 0; i < 200; ++i) {
    auto& c = clients.emplace_back(std::make_unique<Conn>(s.port));
    ASSERT_TRUE(c->send("GET /" + std::to_string(i) + " HTTP/1.1\r\nConnection: close\r\n\r\n"));
  }
  for (int i = 0; i < 200; ++i) {
    auto r = clients[i]->reply();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->body, "/" + std::to_string(i));
  }
  EXPECT_TRUE(s.notes(s.connection_errors).empty());
  EXPECT_TRUE(s.notes(s.accept_errors).empty());
}

// The next `count` thread starts refused while it lives.
struct ThreadStartsRefused {
  explicit ThreadStartsRefused(std::size_t count = 1) { platform::test::fail_thread_starts(count); }
  ~ThreadStartsRefused() { platform::test::fail_thread_starts(0); }
  ThreadStartsRefused(const ThreadStartsRefused&) = delete;
  ThreadStartsRefused& operator=(const ThreadStartsRefused&) = delete;
};

TEST(HttpServer, WhenTheSystemRunsShortTheConnectionIdleLongestMakesRoom) {
  // What the server is made short of while a new connection arrives: a
  // descriptor to accept it with (one stays free for the test's own client),
  // or a thread to serve it with.
  enum class Shortage { Descriptors, Threads };
  struct Case {
    std::string name;
    Shortage shortage;
  };
  const Case cases[] = {
      {"no descriptor to accept with", Shortage::Descriptors},
      {"no thread to serve with", Shortage::Threads},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerInTest s(platform::HttpLimits{});
    Conn first(s.port);
    ASSERT_TRUE(first.send(get_request("/idle")));
    ASSERT_TRUE(first.reply());
    Conn second(s.port);
    ASSERT_TRUE(second.send(get_request("/idle")));
    ASSERT_TRUE(second.reply());
    {
      std::optional<DescriptorsUsedUp> no_descriptors;
      std::optional<ThreadStartsRefused> no_threads;
      if (c.shortage == Shortage::Descriptors) no_descriptors.emplace(1);
      else no_threads.emplace();
      Conn fresh(s.port);
      ASSERT_TRUE(fresh.send(get_request("/fresh")));
      auto r = fresh.reply();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "/fresh");
    }
    EXPECT_TRUE(first.ended_by_server());
    ASSERT_TRUE(second.send(get_request("/again")));
    EXPECT_EQ(second.reply().value().body, "/again");
    EXPECT_TRUE(s.notes(s.accept_errors).empty());
    EXPECT_TRUE(s.notes(s.connection_errors).empty());
  }
}

TEST(HttpServer, OutOfMemoryEndsOnlyTheConnectionOrAcceptItHappenedIn) {
  ServerInTest s(platform::HttpLimits{});
  Conn open(s.port);
  ASSERT_TRUE(open.send(get_request("/open")));
  ASSERT_TRUE(open.reply());
  {
    FailAllocations none({.thread_prefix = "morvel-http"});
    Conn c(s.port);
    ASSERT_TRUE(c.send(get_request("/x")));
    EXPECT_TRUE(c.ended_by_server());
  }
  {
    FailAllocations none({.thread_prefix = "test-http"});  // the acceptor
    Conn c(s.port);
    EXPECT_TRUE(c.ended_by_server());
  }
  // A request that has arrived is answered even when its answer finds no
  // memory: the client is asked to come again.
  {
    Conn c(s.port);
    ASSERT_TRUE(c.send(get_request("/no-memory")));
    auto r = c.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_TRUE(c.ended_by_server());
  }
  EXPECT_EQ(s.notes(s.connection_errors), (std::vector<std::string>{"out of memory", "out of memory"}));
  EXPECT_EQ(s.notes(s.accept_errors), std::vector<std::string>{"out of memory"});
  // Serving goes on, on the open connection and on new ones.
  ASSERT_TRUE(open.send(get_request("/again")));
  EXPECT_EQ(open.reply().value().body, "/again");
  Conn served(s.port);
  ASSERT_TRUE(served.send(get_request("/y")));
  EXPECT_EQ(served.reply().value().body, "/y");
}

TEST(HttpServer, ABusyConnectionIsNeverClosedForRoom) {
  ServerInTest s(platform::HttpLimits{.connections = 1});
  Conn busy(s.port);
  ASSERT_TRUE(busy.send(get_request("/hold")));
  s.wait_until_holding();
  // Waits for room while the only connection is busy.
  Conn waiting(s.port);
  ASSERT_TRUE(waiting.send(get_request("/next")));
  s.release();
  EXPECT_EQ(busy.reply().value().body, "/hold");
  // Idle now, it makes room for the one waiting.
  EXPECT_EQ(waiting.reply().value().body, "/next");
  EXPECT_TRUE(busy.ended_by_server());
  EXPECT_EQ(s.notes(s.served_after_release), (std::vector<std::string>{"/hold", "/next"}));
}

TEST(HttpServer, AConnectionWithoutAThreadWaitsForOne) {
  // Its thread start is refused again after an idle connection made room
  // (that connection's thread may still be on its way out), or no connection
  // is open to make room at all: either way it waits, told about once, and
  // is served once a thread starts.
  struct Case {
    std::string name;
    bool idle_open;
    std::size_t refused_starts;
  };
  const Case cases[] = {
      {"refused again after the idle one made room", true, 2},
      {"none open to make room", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerInTest s(platform::HttpLimits{});
    std::optional<Conn> idle;
    if (c.idle_open) {
      idle.emplace(s.port);
      ASSERT_TRUE(idle->send(get_request("/idle")));
      ASSERT_TRUE(idle->reply());
    }
    std::optional<Reply> r;
    {
      ThreadStartsRefused refused(c.refused_starts);
      Conn waiting(s.port);
      ASSERT_TRUE(waiting.send(get_request("/waited")));
      r = waiting.reply();
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "/waited");
    if (idle) {
      EXPECT_TRUE(idle->ended_by_server());
    }
    EXPECT_EQ(s.notes(s.accept_errors),
              std::vector<std::string>{
                  "cannot start a thread for the connection: Resource temporarily unavailable; it waits for one"});
    EXPECT_TRUE(s.notes(s.connection_errors).empty());
  }
}

}  // namespace
}  // namespace morvel::test
