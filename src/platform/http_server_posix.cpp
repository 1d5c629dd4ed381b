// The loopback HTTP/1.1 server on the system's sockets.
//
// The calling thread runs the accept loop; every connection gets a thread of
// its own (started through platform/thread.hpp with a small stack), which
// reads requests into one buffer kept across requests, so pipelined requests
// are answered one after another, and writes each response before it reads
// the next. Sockets are non-blocking and every wait is a poll with a time
// limit, except the wait for the next request on an idle connection, which
// ends only when the client, the stop or the need for room ends it.
//
// The table of open connections serves three ends: making room (the
// connection idle longest is told to end), stopping (every one is shut
// down, which wakes any wait on it), and the acceptor's wait for room.
// A descriptor is closed only under the table's lock, so a shutdown never
// reaches a number the system has handed out again.
//
// Idle means waiting between requests: a connection becomes idle as it
// writes the last piece of a response with nothing more read, and only an
// idle one is ever told to end, by shutting down its reading side. So a
// request that is arriving or being answered is never cut off, and the
// response being written when the connection was chosen still goes out
// whole. A request read after that is answered too, and the connection
// then closes. Room is made at the bound when a connection waits to be
// taken, and whenever the system has run short of what a connection needs
// (descriptors, threads): the acceptor then holds the connection it took
// until one ends, or, with none open, retries its thread after a pause. The
// bound on connections counts the descriptors open when the server starts.
// Out of memory ends only the connection (or the accept) it happened in; a
// request that has arrived is answered 503 first.

#include "platform/http_server.hpp"
#include "platform/errno_posix.hpp"
#include "platform/http_head.hpp"
#include "platform/thread.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <span>

namespace morvel::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A connection's thread holds two small buffers on the heap; its stack only
// sees the handler's calls (path checks, a log line).
constexpr std::size_t CONNECTION_STACK = 256 * 1024;
constexpr std::size_t READ_PIECE = 16 * 1024;
constexpr std::size_t FILE_PIECE = 64 * 1024;
// A chunk-size or trailer line of a chunked request body.
constexpr std::size_t BODY_LINE_BYTES = 4096;
// How long a stop waits for connections stuck in the handler.
constexpr auto STOP_GRACE = 500ms;
// Failed accepts that no connection's end can mend are retried after a
// pause that doubles up to a second: the failure is reported, not spun on.
constexpr auto FIRST_BACKOFF = 10ms;
constexpr auto MAX_BACKOFF = 1000ms;
// Descriptors the process is assumed to keep besides its connections when
// it cannot count them: the standard streams, the listener, the wake and
// stop descriptors, logs.
constexpr rlim_t OWN_DESCRIPTORS = 16;

// The descriptors open now: the process's own, and whatever it inherited
// (a shell or an editor may hand down dozens).
rlim_t open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return OWN_DESCRIPTORS;
  rlim_t count = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the one reading the list
}

// The connections the descriptors left allow: each one needs two while it
// sends a file (its socket and the file).
std::size_t descriptor_bound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const rlim_t own = open_descriptors();
  return limit.rlim_cur > own + 2 ? static_cast<std::size_t>((limit.rlim_cur - own) / 2) : 1;
}

// What an accept lacks when the system has run short: a connection's end gives it back.
bool short_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

void wake(int event_fd) {
  std::uint64_t one = 1;
  (void)!::write(event_fd, &one, sizeof one);
}

class ConnectionTable {
 public:
  struct Slot {
    int fd;
    bool idle = false;
    bool closing = false;  // told to end to make room, or shut down to stop: it ends without a report
  };
  using Handle = std::list<Slot>::iterator;
  enum class Room { Free, Evictable, None };

  ConnectionTable(std::size_t bound, int wake_fd) : m_bound(std::max<std::size_t>(bound, 1)), m_wake(wake_fd) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;
  ~ConnectionTable() { ::close(m_wake); }

  int wake_fd() const { return m_wake; }

  // Whether a new connection can be taken now, or after closing an idle one.
  Room room() {
    std::lock_guard lock(m_mutex);
    if (m_slots.size() < m_bound) return Room::Free;
    // One already closing makes room when it ends; wait for that.
    if (std::any_of(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.closing; })) return Room::None;
    return std::any_of(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.idle; }) ? Room::Evictable
                                                                                                : Room::None;
  }

  // Tells the connection idle longest to end (the first idle one: a
  // connection moves to the end of the list when it becomes idle).
  void evict_one() {
    std::lock_guard lock(m_mutex);
    evict_locked();
  }

  // Frees what a new connection needs when the system has run short of it:
  // the connection idle longest is told to end, unless one is ending
  // already; with none idle, the next to end or become idle wakes the
  // acceptor. False when no connection is open, so none will.
  bool make_room() {
    std::lock_guard lock(m_mutex);
    if (m_slots.empty()) return false;
    if (std::none_of(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.closing; })) evict_locked();
    return true;
  }

  std::optional<Handle> add(int fd) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return std::nullopt;
    m_slots.push_back(Slot{fd});
    return std::prev(m_slots.end());
  }

  void set_idle(Handle h) {
    std::lock_guard lock(m_mutex);
    h->idle = true;
    m_slots.splice(m_slots.end(), m_slots, h);
    // An acceptor waiting for room can now make some.
    wake(m_wake);
  }

  // True when the connection was told to end while it was idle: it answers
  // what it has read and ends.
  bool set_busy(Handle h) {
    std::lock_guard lock(m_mutex);
    h->idle = false;
    return h->closing;
  }

  bool closing(Handle h) {
    std::lock_guard lock(m_mutex);
    return h->closing;
  }

  void close(Handle h) {
    std::lock_guard lock(m_mutex);
    ::close(h->fd);
    m_slots.erase(h);
    wake(m_wake);
    if (m_slots.empty()) m_ended.notify_all();
  }

  // Drops a connection whose thread never started; its socket stays open.
  void forget(Handle h) {
    std::lock_guard lock(m_mutex);
    m_slots.erase(h);
    if (m_slots.empty()) m_ended.notify_all();
  }

  // Takes no more connections and shuts down every open one.
  void stop() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (Slot& s : m_slots) {
      s.closing = true;
      ::shutdown(s.fd, SHUT_RDWR);
    }
  }

  void wait_until_empty(std::chrono::milliseconds grace) {
    std::unique_lock lock(m_mutex);
    m_ended.wait_for(lock, grace, [&] { return m_slots.empty(); });
  }

 private:
  // Its reading side only: a response still being written goes out whole.
  void evict_locked() {
    for (Slot& s : m_slots)
      if (s.idle && !s.closing) {
        s.closing = true;
        ::shutdown(s.fd, SHUT_RD);
        return;
      }
  }

  std::mutex m_mutex;
  std::condition_variable m_ended;
  std::list<Slot> m_slots;
  std::size_t m_bound;
  int m_wake;  // an event descriptor the acceptor polls: room may have changed
  bool m_stopping = false;
};

// What every connection thread shares; it lives as long as the last of them.
struct Server {
  Server(HttpHandler h, HttpReports r, HttpLimits l, int wake_fd)
      : handler(std::move(h)), reports(std::move(r)), limits(l), table(l.connections, wake_fd) {}
  HttpHandler handler;
  HttpReports reports;
  HttpLimits limits;
  ConnectionTable table;
};

// Waits until `fd` is ready for `events` or `until` has passed (none: no
// limit). 1: ready (or in error, which the next call reports); 0: time is up;
// -1: the poll failed.
int wait_for(int fd, short events, std::optional<Clock::time_point> until) {
  for (;;) {
    int timeout = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return 0;
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : n;
  }
}

// Why a connection ends badly, and the status to answer with first (0: none).
struct Failure {
  std::string why;
  int status = 0;
};

class Connection {
 public:
  Connection(Server& server, ConnectionTable::Handle slot, int fd) : m_server(server), m_slot(slot), m_fd(fd) {}

  // Serves requests until the connection ends; why it ended badly.
  std::optional<Failure> serve() {
    for (bool first = true;; first = false) {
      bool last = false;  // told to end while idle: this request is its last
      if (m_in.empty()) {
        // A new connection must begin its request within a stall; an idle
        // one waits for as long as its client keeps it.
        Got got = fill(first ? std::optional(Clock::now() + m_server.limits.stall) : std::nullopt);
        if (!first) last = m_server.table.set_busy(m_slot);
        if (got == Got::End || (first && got == Got::Late)) return std::nullopt;
        if (got != Got::Data) return read_failure(got, "request");
      }
      m_deadline = Clock::now() + m_server.limits.request;
      auto head = read_head();
      if (!head) return head.error();
      if (head->expect_continue) {
        if (auto failed = send_all("HTTP/1.1 100 Continue\r\n\r\n")) return failed;
      }
      if (auto failed = skip_body(*head)) return failed;
      HttpResponse response;
      try {
        response = m_server.handler(HttpRequest{head->method, head->target, head->host});
      } catch (const std::bad_alloc&) {
        // The request has arrived: it gets an answer, one that asks again later.
        return Failure{"out of memory", 503};
      }
      const bool keep = head->keep_alive && !last;
      if (auto failed = send_response(response, head->method == "HEAD", !keep)) return failed;
      if (!keep) return std::nullopt;
    }
  }

  // The answer to a request refused before the handler saw it; best effort,
  // since the connection ends after it anyway.
  void send_refusal(int status) {
    const std::string body = fmt::format("{} {}", status, http::reason_phrase(status));
    (void)send_all(fmt::format("HTTP/1.1 {} {}\r\ncontent-length: {}\r\nconnection: close\r\n\r\n{}", status,
                               http::reason_phrase(status), body.size(), body));
  }

 private:
  enum class Got { Data, End, Late, Error };

  // Reads the next piece into the buffer, waiting at most a stall's time and
  // never past `until`. A reset counts as an end: the client is gone either way.
  Got fill(std::optional<Clock::time_point> until) {
    if (until) until = std::min(*until, Clock::now() + m_server.limits.stall);
    for (;;) {
      const std::size_t old = m_in.size();
      m_in.resize(old + READ_PIECE);
      ssize_t n = ::recv(m_fd, m_in.data() + old, READ_PIECE, 0);
      const int e = errno;
      m_in.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) return Got::Data;
      if (n == 0 || e == ECONNRESET) return Got::End;
      if (e == EINTR) continue;
      if (e != EAGAIN && e != EWOULDBLOCK) return (m_errno = e, Got::Error);
      int ready = wait_for(m_fd, POLLIN, until);
      if (ready == 0) return Got::Late;
      if (ready < 0) return (m_errno = errno, Got::Error);
    }
  }

  Failure read_failure(Got got, std::string_view part) const {
    if (got == Got::End) return Failure{fmt::format("connection closed in the middle of a {}", part)};
    if (got == Got::Late) return Failure{"request not complete in time", 408};
    return Failure{fmt::format("failed to read a request: {}", os_error(m_errno).message())};
  }

  std::expected<http::RequestHead, Failure> read_head() {
    const std::size_t limit = m_server.limits.head_bytes;
    std::optional<std::size_t> length;
    while (!(length = http::head_length(m_in))) {
      if (m_in.size() > limit) return std::unexpected(Failure{"request head too large", 431});
      if (Got got = fill(m_deadline); got != Got::Data) return std::unexpected(read_failure(got, "request head"));
    }
    if (*length > limit) return std::unexpected(Failure{"request head too large", 431});
    auto head = http::parse_request_head(std::string_view(m_in).substr(0, *length));
    m_in.erase(0, *length);
    if (!head) return std::unexpected(Failure{std::move(head.error().why), head.error().status});
    return std::move(*head);
  }

  // Reads past a request's body: nothing here looks at one.
  std::optional<Failure> skip_body(const http::RequestHead& head) {
    if (head.framing == http::BodyFraming::Length) return skip_bytes(head.content_length);
    if (head.framing == http::BodyFraming::None) return std::nullopt;
    for (;;) {
      auto line = read_body_line();
      if (!line) return line.error();
      auto size = http::parse_chunk_size(*line);
      if (!size) return Failure{"malformed chunked body", 400};
      if (*size == 0) break;
      if (auto failed = skip_bytes(*size)) return failed;
      auto end = read_body_line();
      if (!end) return end.error();
      if (!end->empty()) return Failure{"malformed chunked body", 400};
    }
    // Trailer fields, up to the empty line.
    for (std::size_t taken = 0;;) {
      auto line = read_body_line();
      if (!line) return line.error();
      if (line->empty()) return std::nullopt;
      taken += line->size();
      if (taken > m_server.limits.head_bytes) return Failure{"request trailer too large", 431};
    }
  }

  std::optional<Failure> skip_bytes(std::uint64_t left) {
    for (;;) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, m_in.size()));
      m_in.erase(0, take);
      left -= take;
      if (left == 0) return std::nullopt;
      if (Got got = fill(m_deadline); got != Got::Data) return read_failure(got, "request body");
    }
  }

  // One line of a chunked body, without its line end.
  std::expected<std::string, Failure> read_body_line() {
    std::size_t nl;
    while ((nl = m_in.find('\n')) == std::string::npos) {
      if (m_in.size() > BODY_LINE_BYTES) return std::unexpected(Failure{"malformed chunked body", 400});
      if (Got got = fill(m_deadline); got != Got::Data) return std::unexpected(read_failure(got, "request body"));
    }
    std::string line = m_in.substr(0, nl > 0 && m_in[nl - 1] == '\r' ? nl - 1 : nl);
    m_in.erase(0, nl + 1);
    return line;
  }

  std::optional<Failure> send_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        int ready = wait_for(m_fd, POLLOUT, Clock::now() + m_server.limits.stall);
        if (ready == 0) return Failure{"client stopped taking its response"};
        if (ready > 0) continue;
      }
      return Failure{fmt::format("failed to send a response: {}", last_os_error().message())};
    }
    return std::nullopt;
  }

  std::optional<Failure> send_response(HttpResponse& response, bool head_only, bool close) {
    const auto* text = std::get_if<std::string>(&response.body);
    auto* file = std::get_if<HttpFileBody>(&response.body);
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, http::reason_phrase(response.status));
    for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
    out += fmt::format("content-length: {}\r\n", text ? text->size() : file->size);
    if (close) out += "connection: close\r\n";
    out += "\r\n";
    if (text && !head_only) out += *text;
    const bool body_follows = file && !head_only && file->size > 0;
    if (!body_follows) becoming_idle(close);
    if (auto failed = send_all(out)) return failed;
    if (!body_follows) return std::nullopt;
    return send_file(*file, close);
  }

  std::optional<Failure> send_file(const HttpFileBody& body, bool close) {
    std::vector<std::byte> piece(static_cast<std::size_t>(std::min<std::uint64_t>(body.size, FILE_PIECE)));
    for (std::uint64_t left = body.size; left > 0;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      auto n = fs::read_some(body.file, std::span(piece.data(), want));
      // The length is already sent: a file that cannot give it all can only
      // end the connection.
      if (!n) return Failure{fmt::format("failed to read the file being sent: {}", n.error().message())};
      if (*n == 0) return Failure{"the file being sent ended before its length"};
      left -= *n;
      if (left == 0) becoming_idle(close);
      if (auto failed = send_all(std::string_view(reinterpret_cast<const char*>(piece.data()), *n))) return failed;
    }
    return std::nullopt;
  }

  // Before the last piece of a response goes out: with nothing more read,
  // the connection will wait for its next request.
  void becoming_idle(bool close) {
    if (!close && m_in.empty()) m_server.table.set_idle(m_slot);
  }

  Server& m_server;
  ConnectionTable::Handle m_slot;
  int m_fd;
  std::string m_in;  // what has arrived and is not yet used: the rest of a request, the next ones
  Clock::time_point m_deadline;
  int m_errno = 0;
};

// A report is best effort: one that finds no memory is dropped.
void report(const std::function<void(std::string_view)>& to, std::string_view why) noexcept {
  if (!to) return;
  try {
    to(why);
  } catch (const std::bad_alloc&) {
  }
}

void run_connection(Server& server, ConnectionTable::Handle slot, int fd) {
  // A connection told to end to make room, or to stop, ends without a word.
  try {
    Connection connection(server, slot, fd);
    std::optional<Failure> failure = connection.serve();
    if (failure && !server.table.closing(slot)) {
      if (failure->status != 0) connection.send_refusal(failure->status);
      report(server.reports.connection_error, failure->why);
    }
  } catch (const std::bad_alloc&) {
    if (!server.table.closing(slot)) report(server.reports.connection_error, "out of memory");
  }
  server.table.close(slot);
}

// The pause before the next accept after a failure.
class Backoff {
 public:
  void failed() {
    m_delay = m_delay == Clock::duration::zero() ? Clock::duration(FIRST_BACKOFF)
                                                 : std::min<Clock::duration>(m_delay * 2, MAX_BACKOFF);
    m_until = Clock::now() + m_delay;
  }
  void succeeded() { m_delay = Clock::duration::zero(); }
  // Milliseconds left to wait; 0 when none.
  int remaining_ms() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(m_until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  Clock::duration m_delay = Clock::duration::zero();
  Clock::time_point m_until{};
};

// Hands an accepted connection to a thread of its own, which then owns the
// socket; when none can start, why, and the socket stays with the caller.
std::error_code start_connection(const std::shared_ptr<Server>& server, fs::Fd& socket) {
  auto slot = server->table.add(socket.get());
  if (!slot) {
    socket = fs::Fd();  // stopping
    return {};
  }
  const int fd = socket.get();
  std::error_code ec;
  try {
    ec = start_detached_thread("morvel-http", CONNECTION_STACK, [server, slot = *slot, fd] { run_connection(*server, slot, fd); });
  } catch (const std::bad_alloc&) {
    ec = std::make_error_code(std::errc::not_enough_memory);  // no memory for the thread's task
  }
  if (ec) {
    server->table.forget(*slot);
    return ec;
  }
  (void)socket.release();
  return {};
}

// The thread waiting for SIGINT and SIGTERM while the server runs; 0: none.
std::atomic<pid_t> g_signal_waiter{0};

// Threads the process started before serving (the worker pools of an
// install on demand) do not block the two signals, so the system may hand
// one to them, and its default action would end the process at once. Sent
// on to the waiting thread, which blocks them, it stays pending there until
// its wait reads it.
extern "C" void forward_to_signal_waiter(int sig) {
  const int saved = errno;
  if (const pid_t waiter = g_signal_waiter.load(); waiter != 0) ::tgkill(::getpid(), waiter, sig);
  errno = saved;
}

// Blocks SIGINT and SIGTERM in the calling thread (and so in the threads it
// starts) and reads them from a descriptor; a thread that does not block
// them passes them on to it. Puts the old mask and actions back.
class InterruptSignals {
 public:
  InterruptSignals() {
    sigemptyset(&m_set);
    for (int sig : {SIGINT, SIGTERM}) {
      // One the process inherited as ignored stays ignored.
      struct sigaction action {};
      if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
      sigaddset(&m_set, sig);
    }
    pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    m_fd = fs::Fd(::signalfd(-1, &m_set, SFD_CLOEXEC | SFD_NONBLOCK));
    g_signal_waiter.store(::gettid());
    struct sigaction forward {};
    forward.sa_handler = forward_to_signal_waiter;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < SIGNALS.size(); ++i)
      m_forwarding[i] = sigismember(&m_set, SIGNALS[i]) == 1 && ::sigaction(SIGNALS[i], &forward, &m_old_actions[i]) == 0;
  }
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;
  ~InterruptSignals() {
    for (std::size_t i = 0; i < SIGNALS.size(); ++i)
      if (m_forwarding[i]) ::sigaction(SIGNALS[i], &m_old_actions[i], nullptr);
    g_signal_waiter.store(0);
    m_fd = fs::Fd();
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  const fs::Fd& fd() const { return m_fd; }

 private:
  static constexpr std::array<int, 2> SIGNALS = {SIGINT, SIGTERM};
  sigset_t m_set{};
  sigset_t m_old{};
  std::array<struct sigaction, 2> m_old_actions{};
  std::array<bool, 2> m_forwarding{};
  fs::Fd m_fd;
};

}  // namespace

void share_allocator_arenas() { ::mallopt(M_ARENA_MAX, 1); }

struct ListenerAccess {
  static int release(LoopbackListener& l) { return std::exchange(l.m_fd, -1); }
  static LoopbackListener make(int fd) { return LoopbackListener(fd); }
};

std::expected<LoopbackListener, std::error_code> LoopbackListener::bind() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

std::expected<void, std::error_code> serve_until_readable(LoopbackListener listener, HttpHandler handler,
                                                          HttpReports reports, HttpLimits limits, const fs::Fd& stop) {
  share_allocator_arenas();
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return std::unexpected(last_os_error());
  limits.connections = std::min(limits.connections, descriptor_bound());
  auto server = std::make_shared<Server>(std::move(handler), std::move(reports), limits, wake_fd);
  const fs::Fd listen_fd(ListenerAccess::release(listener));
  const auto report_accept_error = [&](std::string_view why) { report(server->reports.accept_error, why); };

  std::expected<void, std::error_code> result;
  Backoff backoff;
  fs::Fd held;               // taken, but its thread could not start yet
  bool making_room = false;  // waiting for a connection to end (or become idle)
  bool held_reported = false;
  for (;;) {
    try {
      if (held.is_open() && !making_room && backoff.remaining_ms() == 0) {
        std::error_code ec = start_connection(server, held);
        if (!ec) {
          backoff.succeeded();
          held_reported = false;
          continue;
        }
        if (server->table.make_room()) {
          making_room = true;
        } else {
          // No connection is open to give a thread back, but one that has
          // just ended may still be on its way out, or other processes hold
          // the limit for now: the connection waits for a thread, retried
          // after a pause, and is told about once.
          if (!held_reported)
            report_accept_error(
                fmt::format("cannot start a thread for the connection: {}; it waits for one", ec.message()));
          held_reported = true;
          backoff.failed();
        }
      }
      const ConnectionTable::Room room = server->table.room();
      const int pause = backoff.remaining_ms();
      const bool take = !held.is_open() && !making_room && room != ConnectionTable::Room::None && pause == 0;
      pollfd fds[3] = {{stop.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}, {take ? listen_fd.get() : -1, POLLIN, 0}};
      if (::poll(fds, 3, pause > 0 ? pause : -1) < 0) {
        if (errno == EINTR) continue;
        result = std::unexpected(last_os_error());
        break;
      }
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        (void)!::read(wake_fd, &count, sizeof count);
        making_room = false;
      }
      if (fds[2].revents == 0) continue;
      if (room == ConnectionTable::Room::Evictable) {
        server->table.evict_one();
        continue;
      }
      int fd = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
        if (short_of_resources(error) && server->table.make_room()) {
          making_room = true;
          continue;
        }
        report_accept_error(os_error(error).message());
        backoff.failed();
        continue;
      }
      held = fs::Fd(fd);
    } catch (const std::bad_alloc&) {
      report_accept_error("out of memory");
      held = fs::Fd();
      backoff.failed();
    }
  }
  server->table.stop();
  server->table.wait_until_empty(STOP_GRACE);
  return result;
}

std::expected<int, std::error_code> serve_until_interrupted(LoopbackListener listener, HttpHandler handler,
                                                            HttpReports reports, HttpLimits limits) {
  InterruptSignals signals;
  if (!signals.fd().is_open()) return std::unexpected(last_os_error());
  if (auto served = serve_until_readable(std::move(listener), std::move(handler), std::move(reports), limits, signals.fd());
      !served)
    return std::unexpected(served.error());
  // The wait may have seen a signal that another thread then took: that
  // thread hands it on at once, so wait for it to arrive here.
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = ::read(signals.fd().get(), &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n >= 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    if (errno == EINTR) continue;
    if (errno != EAGAIN || wait_for(signals.fd().get(), POLLIN, std::nullopt) < 0) return std::unexpected(last_os_error());
  }
}

}  // namespace morvel::platform
