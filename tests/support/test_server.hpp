#pragma once
// A distribution server on 127.0.0.1 for download tests (cpp-httplib), on a
// free port, started by the test and stopped when it goes out of scope.
//
// Files are held in memory. Plain requests get 200; "Range: bytes=N-" gets 206
// with the bytes from N on, or 416 when N is at or past the end. Each file
// can be given one fault:
//   IgnoreRange    a full 200 answer to a ranged request
//   Status         always the given status, no body
//   FailThen       the given status for the first `count` requests, then normal
//   CutShort       announces the full length, sends `count` bytes, closes
//   Stall          announces the full length, sends `count` bytes, then nothing
//                  until the server stops or `release` is called (a "held"
//                  transfer)
//                  (both under `status` instead of 200/206 when it is set)
//   StatusWhenHeld the given status, no body, once `count` transfers are held
//   Redirect       302 to `location`
//   Huge           announces `count` bytes and sends filler until the client
//                  leaves (nothing of the file's content)
//   Endless        chunked filler without a length, until the client leaves
//   EndlessWhenHeld  the same, once `count` transfers are held
//   HugeWhenHeld   as Huge with HUGE_WHEN_HELD_LENGTH bytes, once `count`
//                  transfers are held
//   Trickle        the content, announced whole, one byte every 200 ms
// Every request is recorded (path and Range header) so tests can tell what
// the client asked for, or that it asked nothing.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace morvel::test {

struct Fault {
  enum class Kind { None, IgnoreRange, Status, FailThen, CutShort, Stall, Redirect, StatusWhenHeld, Huge, Endless, EndlessWhenHeld, HugeWhenHeld, Trickle };
  static constexpr std::size_t HUGE_WHEN_HELD_LENGTH = std::size_t{1} << 40;
  Kind kind = Kind::None;
  int status = 0;
  std::size_t count = 0;
  std::string location;
};

struct RecordedRequest {
  std::string path;
  std::string range;  // empty without a Range header
};

class TestServer {
 public:
  struct Tls {
    std::filesystem::path cert, key;
  };
  explicit TestServer(std::optional<Tls> tls = std::nullopt);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void put(const std::string& path, std::string content, Fault fault = {});
  void set_fault(const std::string& path, Fault fault);
  // "http://127.0.0.1:PORT" (https with TLS).
  std::string base() const { return m_base; }
  std::string url(const std::string& path) const { return m_base + path; }
  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  // Ends the wait of every held transfer, now and later.
  void release();
  // Waits until `count` transfers are held (a Stall fault reached its
  // stall); false if that has not happened within HANG_LIMIT.
  bool wait_until_held(std::size_t count);

 private:
  struct Entry {
    std::string content;
    Fault fault;
    std::size_t served_failures = 0;
  };
  void handle(const std::string& path, const std::string& range, void* req, void* res);
  void serve_filler(const Fault& fault, void* res);

  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  std::string m_base;
  mutable std::mutex m_mutex;
  std::condition_variable m_stopping_cv;
  bool m_stopping = false;
  std::size_t m_held = 0;
  std::map<std::string, Entry> m_files;
  std::vector<RecordedRequest> m_requests;
};

// A CONNECT proxy on 127.0.0.1 that tunnels to any port of 127.0.0.1 and
// records the targets it was asked for.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return m_port; }
  std::vector<std::string> targets() const;

 private:
  void serve(int client);
  int m_listen = -1;
  int m_port = 0;
  std::thread m_accept;
  mutable std::mutex m_mutex;
  std::vector<std::thread> m_workers;
  std::vector<int> m_open;  // sockets to shut down on stop
  std::vector<std::string> m_targets;
  bool m_stopping = false;
};

}  // namespace morvel::test
