#define CPPHTTPLIB_OPENSSL_SUPPORT
#include "support/test_server.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

#include "support/run_exe.hpp"

namespace morvel::test {

TestServer::TestServer(std::optional<Tls> tls) {
  if (tls) m_server = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
  else m_server = std::make_unique<httplib::Server>();
  if (!m_server->is_valid()) throw std::runtime_error("test server: invalid set-up");
  // Each connection carries one request, after which the server closes it.
  m_server->set_keep_alive_max_count(1);
  m_server->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string range = req.has_header("Range") ? req.get_header_value("Range") : std::string();
    // Ranges are answered here, not by the library, so faults can ignore them.
    const_cast<httplib::Request&>(req).ranges.clear();
    handle(req.path, range, const_cast<httplib::Request*>(&req), &res);
  });
  // Binding before the listen thread starts makes the port known for m_base as soon as the
  // constructor returns.
  const int port = m_server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("test server: cannot bind");
  m_base = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // Until the loop runs, stop() would find nothing to stop and the join in
  // the destructor would wait forever.
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // release comes first so that every handler waiting on the condition variable returns and the
  // server thread can be joined.
  release();
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

void TestServer::put(const std::string& path, std::string content, Fault fault) {
  std::lock_guard lock(m_mutex);
  // Replaces any earlier entry and restarts its FailThen count at zero.
  m_files[path] = Entry{std::move(content), std::move(fault), 0};
}

void TestServer::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(m_mutex);
  // On a path not yet put, operator[] creates an entry with empty content.
  m_files[path].fault = std::move(fault);
  m_files[path].served_failures = 0;
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void TestServer::release() {
  {
    std::lock_guard lock(m_mutex);
    // The flag is set under the lock before the notify, so a waiter testing its predicate cannot
    // miss it.
    m_stopping = true;
  }
  m_stopping_cv.notify_all();
}

bool TestServer::wait_until_held(std::size_t count) {
  std::unique_lock lock(m_mutex);
  // Stall providers notify this same condition variable when they raise m_held. The result is
  // false if m_held is still below count at the time limit.
  return m_stopping_cv.wait_for(lock, HANG_LIMIT, [&] { return m_held >= count; });
}

void TestServer::clear_requests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

void TestServer::handle(const std::string& path, const std::string& range, void*, void* res_ptr) {
  auto& res = *static_cast<httplib::Response*>(res_ptr);
  std::unique_lock lock(m_mutex);
  // The request is recorded before the lookup, so requests answered 404 are recorded too.
  m_requests.push_back({path, range});
  auto it = m_files.find(path);
  if (it == m_files.end()) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  Entry& e = it->second;
  // The fault is copied so that it stays usable after the lock is released below, even if
  // set_fault changes the entry meanwhile.
  const Fault f = e.fault;
  switch (f.kind) {
    case Fault::Kind::Status:
      res.status = f.status;
      return;
    case Fault::Kind::FailThen:
      // For example, count 2 with status 503 answers the first two requests with 503; the third
      // falls through to normal serving.
      if (e.served_failures < f.count) {
        ++e.served_failures;
        res.status = f.status;
        res.set_content("failing", "text/plain");
        return;
      }
      break;
    case Fault::Kind::StatusWhenHeld:
      // wait releases the mutex while it blocks. It ends at release or once enough transfers are
      // held.
      m_stopping_cv.wait(lock, [&] { return m_stopping || m_held >= f.count; });
      res.status = f.status;
      return;
    case Fault::Kind::Redirect:
      res.status = 302;
      res.set_header("Location", f.location);
      return;
    case Fault::Kind::EndlessWhenHeld:
    case Fault::Kind::HugeWhenHeld:
      m_stopping_cv.wait(lock, [&] { return m_stopping || m_held >= f.count; });
      [[fallthrough]];
    case Fault::Kind::Huge:
    case Fault::Kind::Endless:
      // The filler sender takes the mutex itself, so it is unlocked first.
      lock.unlock();
      serve_filler(f, &res);
      return;
    default:
      break;
  }
  // The content is copied under the lock, so the rest of the answer runs unlocked.
  const std::string content = e.content;
  lock.unlock();

  std::size_t start = 0;
  if (!range.empty() && f.kind != Fault::Kind::IgnoreRange) {
    // Only the form the clients send: "bytes=N-".
    const std::string_view r(range);
    if (!r.starts_with("bytes=") || !r.ends_with("-")) {
      res.status = 400;
      return;
    }
    // For example, "bytes=100-" gives digits "100" and start 100. For "bytes=-", from_chars fails
    // and leaves start at 0.
    const auto digits = r.substr(6, r.size() - 7);
    std::from_chars(digits.data(), digits.data() + digits.size(), start);
    if (start >= content.size()) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(content.size()));
      return;
    }
    res.status = 206;
    // For example, 10 bytes from 4 give "bytes 4-9/10".
    res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(content.size() - 1) +
                                        "/" + std::to_string(content.size()));
  } else {
    res.status = 200;
  }
  const std::string body = content.substr(start);
  if (f.kind == Fault::Kind::CutShort || f.kind == Fault::Kind::Stall) {
    if (f.status != 0) res.status = f.status;
    // The full body length is announced but only send bytes go out. For example, a 1000-byte body
    // with count 300 announces 1000 and sends 300.
    const std::size_t send = std::min(f.count, body.size());
    const bool stall = f.kind == Fault::Kind::Stall;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [this, body, send, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // offset counts the bytes already sent, so all bytes still due up
                               // to send go out in one call.
                               if (offset < send) {
                                 sink.write(body.data() + offset, send - offset);
                                 return true;
                               }
                               // The raised m_held and the notify let wait_until_held and the
                               // WhenHeld faults see this transfer. It then blocks until release
                               // and lowers m_held again afterwards.
                               if (stall) {
                                 std::unique_lock l(m_mutex);
                                 ++m_held;
                                 m_stopping_cv.notify_all();
                                 m_stopping_cv.wait(l, [this] { return m_stopping; });
                                 --m_held;
                               }
                               return false;  // closes the connection short of the length
                             });
    return;
  }
  if (f.kind == Fault::Kind::Trickle) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // The first byte goes out at once, and each later byte after a 200
                               // ms wait. A wait that ends on m_stopping returns false and ends
                               // the transfer.
                               if (offset > 0) {
                                 // The pace of the trickle; the server's stop ends it at once.
                                 std::unique_lock l(m_mutex);
                                 if (m_stopping_cv.wait_for(l, std::chrono::milliseconds(200), [this] { return m_stopping; }))
                                   return false;
                               }
                               // One byte per call, so offset grows by one each time.
                               return sink.write(body.data() + offset, 1);
                             });
    return;
  }
  res.set_content(body, "application/octet-stream");
}

void TestServer::serve_filler(const Fault& fault, void* res_ptr) {
  auto& res = *static_cast<httplib::Response*>(res_ptr);
  res.status = 200;
  // 64 KiB of 'x', shared so every copy of the sender uses the same buffer.
  auto filler = std::make_shared<const std::string>(std::size_t{1} << 16, 'x');
  // Sends until the client leaves (a write fails) or the server stops.
  auto send = [this, filler](std::size_t n, httplib::DataSink& sink) {
    {
      std::lock_guard l(m_mutex);
      // m_stopping is checked on every call, so release ends the filler.
      if (m_stopping) return false;
    }
    // At most 64 KiB per call, and n caps the last write. For example, Huge with count 100000
    // writes 65536 bytes, then 34464.
    return sink.write(filler->data(), std::min(n, filler->size()));
  };
  if (fault.kind == Fault::Kind::Endless || fault.kind == Fault::Kind::EndlessWhenHeld) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [send](std::size_t, httplib::DataSink& sink) { return send(SIZE_MAX, sink); });
    return;
  }
  // HugeWhenHeld announces 1 << 40 bytes; Huge announces count bytes.
  const std::size_t length = fault.kind == Fault::Kind::HugeWhenHeld ? Fault::HUGE_WHEN_HELD_LENGTH : fault.count;
  res.set_content_provider(length, "application/octet-stream",
                           [send, length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             return send(length - offset, sink);
                           });
}

// --- CONNECT proxy ---------------------------------------------------------

ConnectProxy::ConnectProxy() {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The zeroed port lets the kernel choose one, and getsockname reads it back for m_port.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("connect proxy: cannot listen");
  m_port = ntohs(addr.sin_port);
  m_accept = std::thread([this] {
    for (;;) {
      const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;  // the listening socket was shut down
      std::lock_guard lock(m_mutex);
      // A connection accepted after the destructor set m_stopping is closed at once, and no worker
      // is started for it.
      if (m_stopping) {
        ::close(c);
        return;
      }
      // The socket is registered under the same lock the destructor takes, so it is either shut
      // down there or closed by its worker.
      m_open.push_back(c);
      m_workers.emplace_back([this, c] { serve(c); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (int s : m_open) ::shutdown(s, SHUT_RDWR);
  }
  ::shutdown(m_listen, SHUT_RDWR);
  // The accept thread is joined first, so m_workers no longer grows while the workers are joined.
  m_accept.join();
  for (auto& t : m_workers) t.join();
  ::close(m_listen);
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(m_mutex);
  return m_targets;
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buf[16384];
  // Reads until the blank line that ends the request head, or until 8 KiB have arrived.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
    const ssize_t n = ::read(client, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  int upstream = -1;
  const auto line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  if (line.starts_with("CONNECT ")) {
    const std::string target = line.substr(8, line.find(' ', 8) - 8);
    {
      std::lock_guard lock(m_mutex);
      m_targets.push_back(target);
    }
    const auto colon = target.rfind(':');
    const std::string host = target.substr(0, colon);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    if ((host == "127.0.0.1" || host == "localhost") && ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) == 1) {
      upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(upstream);
        upstream = -1;
      }
    }
  }
  // 502 answers a request that is not CONNECT, a host not tunnelled, and a failed connect.
  if (upstream < 0) {
    const char* refuse = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    (void)!::write(client, refuse, std::strlen(refuse));
  } else {
    const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!::write(client, ok, std::strlen(ok));
    {
      std::lock_guard lock(m_mutex);
      // Registering upstream lets the destructor's shutdown wake the poll below.
      m_open.push_back(upstream);
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    for (bool open = true; open;) {
      // poll waits without a timeout. The shutdown in the destructor makes both sockets report end
      // of file, which ends the loop.
      if (::poll(fds, 2, -1) <= 0) break;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        // A read of zero or an error, or a short write, in either direction ends the whole tunnel.
        if (n <= 0 || ::write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) != n) open = false;
      }
    }
  }
  std::lock_guard lock(m_mutex);
  // Closed under the lock, so the destructor never shuts down a reused number.
  for (int s : {client, upstream}) {
    if (s < 0) continue;
    // The socket leaves m_open before it is closed, while the lock is still held.
    std::erase(m_open, s);
    ::close(s);
  }
}

}  // namespace morvel::test
