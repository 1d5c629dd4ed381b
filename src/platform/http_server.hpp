#pragma once
// A small HTTP/1.1 server on the loopback interface, for showing local files
// to the user's browser. It listens on 127.0.0.1 only, on a port the system
// picks, and answers every request through one handler function.
//
// Each connection is served on a thread of its own, so a browser's several
// connections, a second browser and a slow client are all served at once;
// requests on one connection (pipelined ones included) are answered in the
// order they arrive. A file is sent in pieces, never held whole in memory.
//
// A page in the browser can make requests to any address, so the server
// must not let a stuck or hostile client hold it: a request that has begun
// must go on arriving and end within bounded times and sizes, a client must
// go on taking its response, and the number of connections is bounded. An
// idle connection (one waiting for its next request) is kept for as long as
// its client keeps it, but when the bound is reached, or the system runs
// short of descriptors or threads for a new one, the one idle longest is
// closed to make room. A connection with work is never closed for room:
// every request that has arrived is answered. Running out of memory ends
// only the connection it happened in. Stopping the server ends every
// connection still open.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "platform/fs.hpp"

namespace morvel::platform {

struct HttpRequest {
  std::string method;
  std::string target;               // the request target exactly as it arrived: nothing decoded
  std::optional<std::string> host;  // the Host header, when there is one
};

// A response body read from an open file, `size` bytes from where it stands.
struct HttpFileBody {
  fs::Fd file;
  std::uint64_t size = 0;
};

struct HttpResponse {
  int status = 200;
  // Written in this order. The framing headers are the server's own, written
  // after these: `content-length` always, `connection: close` when the
  // connection ends with this response.
  std::vector<std::pair<std::string, std::string>> headers;
  std::variant<std::string, HttpFileBody> body;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Told why a connection ended badly ("request head too large", a failed
// write, ...), or why a connection could not be taken (a failed accept, no
// thread to serve it). Called on the server's threads, before the connection
// concerned is closed.
struct HttpReports {
  std::function<void(std::string_view)> connection_error;
  std::function<void(std::string_view)> accept_error;
};

struct HttpLimits {
  std::chrono::seconds stall{5};       // waiting for the next piece of a request, or for the client to take more
  std::chrono::seconds request{15};    // from a request's first byte to the end of its body
  std::size_t head_bytes = 64 * 1024;  // request line and headers together
  // Connections served at once. A browser keeps about six open, so several
  // browsers never meet it; threads are small (see the source). Fewer when
  // the descriptor limit allows fewer: each takes two while it sends a file.
  std::size_t connections = 512;
};

// Makes every thread of the process share one allocator arena from now on.
// By default each new thread that allocates gets an arena of its own, up to
// eight per processor, and each reserves 64 MiB of address space: a few
// hundred connections at once then exhaust an address-space limit
// (`ulimit -v`) that their few kilobytes each would never reach. The C
// library fixes its arena bound once it has made more than eight, so a
// process that will serve calls this before it starts other threads too;
// the server calls it as it starts.
void share_allocator_arenas();

// A listening TCP socket on 127.0.0.1 with a port the system chose.
class LoopbackListener {
 public:
  // Binds and listens; the address is a literal, never looked up.
  static std::expected<LoopbackListener, std::error_code> bind();
  LoopbackListener(LoopbackListener&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  // The port it listens on.
  std::expected<std::uint16_t, std::error_code> port() const;

 private:
  friend struct ListenerAccess;
  explicit LoopbackListener(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// Serves connections on `listener` until `stop` becomes readable, then
// stops: no new connection is taken and open ones are ended. Returns once
// every connection has ended, or after a short grace when one is stuck in
// the handler (its thread then ends on its own). Fails only when the server
// cannot be set up.
std::expected<void, std::error_code> serve_until_readable(LoopbackListener listener, HttpHandler handler,
                                                          HttpReports reports, HttpLimits limits, const fs::Fd& stop);

// As `serve_until_readable`, until the process receives SIGINT or SIGTERM;
// returns that signal. While it serves, the calling thread (and the
// server's threads) take SIGINT and SIGTERM only through this wait, and
// threads the process started earlier hand them on to it; the signal mask
// and actions are restored before it returns. A signal the process
// inherited as ignored stays ignored.
std::expected<int, std::error_code> serve_until_interrupted(LoopbackListener listener, HttpHandler handler,
                                                            HttpReports reports, HttpLimits limits);

}  // namespace morvel::platform
