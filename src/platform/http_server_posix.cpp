// The loopback HTTP server on cpp-httplib, compiled here from its single
// header (third_party/cpp-httplib) so the static executable carries it whole.
//
// What we change of the library's server, and why:
// - The listening socket is our own (bound to the literal 127.0.0.1), so the
//   library's name look-up, which would go through the C library's resolver,
//   is never linked in.
// - Each request is read through `BoundedStream`, which fails the read once
//   the request's line and headers pass a size or a time limit: the library
//   itself grows a header line without bound and waits for each piece anew.
// - Open connections are remembered so that stopping can end them at once
//   instead of waiting for their clients.
// - Range headers are dropped: responses are always whole files.
// - Nothing of it runs before `serve_until_interrupted` is called: no
//   start-up constructor, no thread (see the note on <iostream> below).
//
// The library's namespace is renamed in this file: the tests link Debian's
// shared build of the same library, whose types differ by its TLS options.

#include "platform/http_server.hpp"
#include "platform/errno_posix.hpp"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#define CPPHTTPLIB_USE_POLL
// The library includes <iostream> without using the standard streams; its
// stream initialiser would run at the start of every run, a proxied tool's
// included. Marking the header as seen keeps it out.
#define _GLIBCXX_IOSTREAM 1
#define httplib morvel_vendored_httplib
#include "httplib.h"
#undef httplib

namespace morvel::platform {

namespace http = morvel_vendored_httplib;

namespace {

bool is_content_length(const std::string& name) {
  const http::detail::ci less;
  return !less(name, "content-length") && !less("content-length", name);
}

// One request's head, read with a budget of bytes and a deadline.
class BoundedStream final : public http::Stream {
 public:
  BoundedStream(http::Stream& inner, const HttpLimits& limits)
      : m_inner(inner), m_left(limits.head_bytes), m_deadline(std::chrono::steady_clock::now() + limits.request) {}

  bool is_readable() const override { return m_inner.is_readable(); }
  bool is_writable() const override { return m_inner.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (std::chrono::steady_clock::now() > m_deadline) {
      m_failure = "request not complete in time";
      return -1;
    }
    if (m_left == 0) {
      m_failure = "request head too large";
      return -1;
    }
    ssize_t n = m_inner.read(ptr, std::min(size, m_left));
    if (n > 0) m_left -= static_cast<std::size_t>(n);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override { return m_inner.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { m_inner.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { m_inner.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return m_inner.socket(); }

  const char* failure() const { return m_failure; }

 private:
  http::Stream& m_inner;
  std::size_t m_left;
  std::chrono::steady_clock::time_point m_deadline;
  const char* m_failure = nullptr;
};

class Server final : public http::Server {
 public:
  Server(int listen_fd, HttpHandler handler, HttpLimits limits, HttpConnectionError on_error)
      : m_handler(std::move(handler)), m_limits(limits), m_on_error(std::move(on_error)) {
    svr_sock_ = listen_fd;
    set_keep_alive_timeout(limits.idle.count());
    set_read_timeout(limits.read.count(), 0);
    set_write_timeout(limits.read.count(), 0);
    set_pre_routing_handler([this](const http::Request& req, http::Response& res) {
      answer(req, res);
      return HandlerResponse::Handled;
    });
  }

  // Stops accepting: the accept loop sees the socket gone, and an accept
  // under way returns. The socket is closed by the caller once the loop ended.
  int stop_accepting() {
    int fd = svr_sock_.exchange(INVALID_SOCKET);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    return fd;
  }

  // Ends every open connection; later ones end as they start.
  void end_connections() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void answer(const http::Request& req, http::Response& res) {
    HttpRequest request;
    request.method = req.method;
    request.target = req.target;
    if (req.get_header_value_count("Host") == 1) request.host = req.get_header_value("Host");
    HttpResponse out = m_handler(request);
    res.status = out.status;
    // The library frames the message and writes the body's length itself;
    // a second length header would only repeat it.
    for (auto& [name, value] : out.headers)
      if (!is_content_length(name)) res.set_header(name.c_str(), value);
    res.body = std::move(out.body);
  }

  bool process_and_close_socket(socket_t sock) override {
    {
      std::lock_guard lock(m_mutex);
      m_open.insert(sock);
      if (m_stopping) ::shutdown(sock, SHUT_RDWR);
    }
    const char* failure = nullptr;
    bool ok = http::detail::process_server_socket(
        svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_, read_timeout_usec_,
        write_timeout_sec_, write_timeout_usec_,
        [&](http::Stream& strm, bool close_connection, bool& connection_closed) {
          BoundedStream bounded(strm, m_limits);
          bool served = process_request(bounded, close_connection, connection_closed,
                                        [](http::Request& req) { req.ranges.clear(); });
          failure = bounded.failure();
          // A request cut off by a limit gets no further chance on this connection.
          return served && !failure;
        });
    if (failure && m_on_error) m_on_error(failure);
    std::lock_guard lock(m_mutex);
    m_open.erase(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  HttpHandler m_handler;
  HttpLimits m_limits;
  HttpConnectionError m_on_error;
  std::mutex m_mutex;
  std::set<int> m_open;  // connection sockets being served; closed only under the mutex
  bool m_stopping = false;
};

// Blocks SIGINT and SIGTERM in the calling thread (and so in the threads it
// starts) and reads them from a descriptor; puts the old mask back.
class InterruptSignals {
 public:
  InterruptSignals() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    m_fd = ::signalfd(-1, &m_set, SFD_CLOEXEC);
  }
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;
  ~InterruptSignals() {
    if (m_fd >= 0) ::close(m_fd);
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  int fd() const { return m_fd; }

 private:
  sigset_t m_set{};
  sigset_t m_old{};
  int m_fd = -1;
};

}  // namespace

struct ListenerAccess {
  static int release(LoopbackListener& l) { return std::exchange(l.m_fd, -1); }
  static LoopbackListener make(int fd) { return LoopbackListener(fd); }
};

std::expected<LoopbackListener, std::error_code> LoopbackListener::bind() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_os_error());
  LoopbackListener listener = ListenerAccess::make(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(last_os_error());
  if (::listen(fd, SOMAXCONN) != 0) return std::unexpected(last_os_error());
  return listener;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (m_fd >= 0) ::close(m_fd);
}

std::expected<std::uint16_t, std::error_code> LoopbackListener::port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::unexpected(last_os_error());
  return ntohs(addr.sin_port);
}

std::expected<int, std::error_code> serve_until_interrupted(LoopbackListener listener, HttpHandler handler,
                                                            HttpLimits limits, HttpConnectionError on_error) {
  InterruptSignals signals;
  if (signals.fd() < 0) return std::unexpected(last_os_error());
  int ended = ::eventfd(0, EFD_CLOEXEC);
  if (ended < 0) return std::unexpected(last_os_error());

  const int listen_fd = ListenerAccess::release(listener);
  Server server(listen_fd, std::move(handler), limits, std::move(on_error));
  std::atomic<bool> accept_failed = false;
  std::thread loop([&] {
    if (!server.listen_after_bind()) accept_failed = true;
    std::uint64_t one = 1;
    (void)!::write(ended, &one, sizeof one);
  });

  std::expected<int, std::error_code> result = std::unexpected(std::make_error_code(std::errc::io_error));
  for (;;) {
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {ended, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(last_os_error());
      break;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals.fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        result = static_cast<int>(info.ssi_signo);
        break;
      }
    }
    if (fds[1].revents & POLLIN) break;  // the accept loop ended on its own: `result` stays an error
  }

  int fd = server.stop_accepting();
  server.end_connections();
  loop.join();
  ::close(ended);
  // A failed accept loop has closed the socket itself.
  if (fd >= 0 && !accept_failed) ::close(fd);
  return result;
}

}  // namespace morvel::platform
