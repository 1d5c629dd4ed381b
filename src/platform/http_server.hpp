#pragma once
// A small HTTP/1.1 server on the loopback interface, for showing local files
// to the user's browser. It listens on 127.0.0.1 only, on a port the system
// picks, and answers every request through one handler function.
//
// A page in the browser can make requests to any address, so the server
// must not let a stuck or hostile client hold it: a connection waits a
// bounded time for its next request, a request's line and headers must
// arrive within a bounded time and size, and stopping the server ends the
// connections that are still open.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace morvel::platform {

struct HttpRequest {
  std::string method;
  std::string target;               // the request target exactly as it arrived: nothing decoded
  std::optional<std::string> host;  // the Host header, when there is one
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are written
  std::string body;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// Told why a connection ended badly ("request head too large", ...).
using HttpConnectionError = std::function<void(std::string_view)>;

struct HttpLimits {
  std::chrono::seconds idle{5};        // waiting for the next request on an open connection
  std::chrono::seconds read{5};        // waiting for each further piece of a request
  std::chrono::seconds request{15};    // from a request's first byte to the end of its headers
  std::size_t head_bytes = 64 * 1024;  // request line and headers together
};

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

// Serves connections on `listener` until the process receives SIGINT or
// SIGTERM, then stops: no new connection is taken, open ones are ended, and
// every thread of the server is joined. Returns the signal that stopped it,
// or the error that ended the accept loop. While it serves, the calling
// thread (and the server's threads) take SIGINT and SIGTERM only through
// this wait; the signal mask is restored before it returns.
std::expected<int, std::error_code> serve_until_interrupted(LoopbackListener listener, HttpHandler handler,
                                                            HttpLimits limits, HttpConnectionError on_error);

}  // namespace morvel::platform
