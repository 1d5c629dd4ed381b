#pragma once
// A client of an HTTP/1.1 server on 127.0.0.1, over a plain socket: it sends
// exactly the bytes a test gives it and reads responses as they arrive, so
// tests can send what no library would (pipelined, partial or malformed
// requests) and see how the server frames its answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvel::test {

struct Reply {
  std::string head;  // the status line and headers as they arrived
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One connection. Every wait on the server (to connect, to send, for the
// next bytes) gives up after WAIT_LIMIT, so a server that never answers
// fails the test in seconds instead of holding it until the runner's limit;
// the limit is far above any answer's time on a busy machine.
class Conn {
 public:
  static constexpr int WAIT_LIMIT_SECONDS = 20;

  explicit Conn(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    const timeval limit{WAIT_LIMIT_SECONDS, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() { ::close(m_fd); }

  bool connected() const { return m_connected; }
  // Sends everything; false when the server has closed its side (or has
  // taken nothing for the wait limit).
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // One response; none when the connection ends first or stays silent.
  std::optional<Reply> reply() {
    std::size_t head_end;
    while ((head_end = m_buf.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    Reply r;
    std::string head = m_buf.substr(0, head_end);
    r.head = head;
    m_buf.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    r.status = std::stoi(status_line.substr(9, 3));
    while (line_end != std::string::npos) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    std::size_t length = r.headers.contains("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (m_buf.size() < length)
      if (!fill()) return std::nullopt;
    r.body = m_buf.substr(0, length);
    m_buf.erase(0, length);
    return r;
  }
  // Exactly `n` bytes more; none when the connection ends first or stays silent.
  std::optional<std::string> take(std::size_t n) {
    while (m_buf.size() < n)
      if (!fill()) return std::nullopt;
    std::string out = m_buf.substr(0, n);
    m_buf.erase(0, n);
    return out;
  }
  // The head of a response, through its empty line; the body stays unread.
  std::optional<std::string> head() {
    std::size_t end;
    while ((end = m_buf.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    return take(end + 4);
  }
  // Everything up to the end of the connection.
  std::string rest() {
    while (fill()) {
    }
    return std::exchange(m_buf, {});
  }
  // Reads until the connection ends: true when the server ended it (end of
  // stream or reset), false on any other failure, the wait limit included.
  bool ended_by_server() {
    while (fill()) {
    }
    return m_last_errno == 0 || m_last_errno == ECONNRESET;
  }

 private:
  bool fill() {
    char buf[65536];
    ssize_t n;
    do {
      n = ::recv(m_fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    m_last_errno = n < 0 ? errno : 0;
    if (n <= 0) return false;
    m_buf.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int m_fd;
  bool m_connected = false;
  int m_last_errno = 0;
  std::string m_buf;
};

}  // namespace morvel::test
