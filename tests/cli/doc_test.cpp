// `morvel doc` through the executable: page flags and topics resolved in a
// small documentation tree, the browser it starts (a stand-in that records
// its arguments), the check for the documentation component, and the local
// server driven over raw sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/background.hpp"
#include "support/dist_tree.hpp"
#include "support/doc_tree.hpp"
#include "support/mock_tool.hpp"
#include "support/toolchain_home.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A home whose default toolchain is a linked folder holding the tree; the
// stand-in browser writes "<argument count> <arguments>" to a file.
struct DocHome {
  ToolchainHome h;
  fs::path toolchain = h.link_toolchain("docs");
  fs::path linked_root = h.morvel / "toolchains" / "docs" / "share" / "doc" / "zarn" / "html";
  fs::path root = toolchain / "share" / "doc" / "zarn" / "html";
  fs::path browser = h.scratch / "browser";
  fs::path browser_log = h.scratch / "browser.log";

  DocHome() {
    h.settings("default_toolchain = \"docs\"\n");
    write_doc_tree(root);
    write_file(browser, "#!/bin/sh\nprintf '%s %s' \"$#\" \"$*\" > '" + browser_log.string() + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    adopt_orphans();
  }
  RunResult morvel(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) const {
    if (!env.contains("BROWSER")) env["BROWSER"] = browser.string();
    auto r = h.run_manager(std::move(args), env);
    reap_orphans();  // the browser is started and left running
    return r;
  }
  std::string browser_args() const { return fs::exists(browser_log) ? read_file(browser_log) : "(browser not started)"; }
};

TEST(DocExe, PathOfEachPageFlagAndTopic) {
  DocHome d;
  struct Case {
    std::vector<std::string> args;
    std::string want;  // relative to the documentation root; or the error
    bool error = false;
  };
  const Case cases[] = {
      {{}, "index.html"},
      {{"--std"}, "std/index.html"},
      {{"--book"}, "book/index.html"},
      {{"--error-codes"}, "error_codes/index.html"},
      {{"--proc_macro"}, "proc_macro/index.html"},
      {{"--zarnc-docs"}, "zezid-docs/index.html"},
      {{"--unstable-book"}, "unstable-book/index.html"},
      {{"--releases"}, "releases.html"},
      // Global lookup: library roots, module indexes, items by kind.
      {{"std"}, "std/index.html"},
      {{"core::arch"}, "core/arch/index.html"},
      {{"std::fs"}, "std/fs/index.html"},
      {{"std::fs::read_dir"}, "std/fs/fn.read_dir.html"},
      {{"std::io::Bytes"}, "std/io/struct.Bytes.html"},  // struct before enum
      {{"std::iter::Sum"}, "std/iter/trait.Sum.html"},
      {{"usize"}, "std/primitive.usize.html"},
      {{"fn"}, "std/keyword.fn.html"},  // keyword before macro
      {{"macro:fn"}, "std/macro.fn.html"},
      {{"--releases", "usize"}, "std/primitive.usize.html"},  // no page name: looked up globally
      {{"::"}, "index.html"},  // empty segments join to the root itself
      // Page-scoped lookup; the fragment is never printed.
      {{"--book", "ch01-00"}, "book/ch01-00.html"},
      {{"--book", "ch01-00::intro"}, "book/ch01-00.html"},
      {{"--std", "fs"}, "std/fs/index.html"},
      {{"alloc"}, "No document for 'alloc'", true},  // no alloc/index.html
      {{"Std"}, "No document for 'Std'", true},
      {{"show!"}, "No document for 'show!'", true},  // only macro.show.html
      {{"std::Vec"}, "No document for 'std::Vec'", true},
      {{"nowhere::x"}, "No document for 'nowhere::x'", true},
      {{"--std", "nothing"}, "no document for std on nothing", true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args{"doc", "--path"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = d.morvel(args);
    if (c.error) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(contains(r.err, c.want)) << r.err;
      EXPECT_EQ(r.out, "");
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Index pages are printed under the toolchain as named; item files as found.
    EXPECT_EQ(r.out, (d.linked_root / c.want).string() + "\n");
  }
  EXPECT_FALSE(fs::exists(d.browser_log));
}

TEST(DocExe, OpensTheBrowserOnAFileAddress) {
  DocHome d;
  struct Case {
    std::vector<std::string> args;
    std::string url_tail;  // after the root's own address
    std::string message;
  };
  const Case cases[] = {
      {{}, "index.html", "info: opening docs in your browser\n"},
      {{"--std"}, "std/index.html", "info: opening docs named `std` in your browser\n"},
      {{"--releases"}, "releases.html", "info: opening docs in your browser\n"},
      {{"--book", "ch01-00::intro"}, "book/ch01-00.html#intro", "info: opening docs named `ch01-00::intro` in your browser\n"},
      {{"a b%"}, "std/keyword.a%20b%25.html", "info: opening docs named `a b%` in your browser\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_tail);
    fs::remove(d.browser_log);
    std::vector<std::string> args{"doc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = d.morvel(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.message);
    const std::string args_seen = d.browser_args();
    // One argument: a file address under the root (as linked or as found).
    EXPECT_TRUE(args_seen == "1 file://" + (d.linked_root / c.url_tail).string() ||
                args_seen == "1 file://" + (d.root / c.url_tail).string())
        << args_seen;
  }

  auto missing = d.morvel({"doc", "--std"}, {{"BROWSER", (d.h.scratch / "no-such-browser").string()}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(contains(missing.err, "couldn't open browser")) << missing.err;
}

TEST(DocExe, OfficialToolchainWithoutTheDocsComponentIsRefused) {
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  std::map<std::string, std::optional<std::string>> env{{"MORVEL_DIST_SERVER", tree.server()}, {"CI", "1"}};
  ASSERT_EQ(h.run_manager({"toolchain", "install", "stable", "--profile", "minimal"}, env).exit_code, 0);

  const std::string stable = "stable-x86_64-unknown-linux-gnu";
  auto refused = h.run_manager({"doc", "--path", "--toolchain", "stable"}, env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(contains(refused.err, "info: `zarn-docs` not installed in toolchain `" + stable +
                                        "`\nhelp: run `morvel component add --toolchain " + stable +
                                        " zarn-docs` to install it\n"))
      << refused.err;
  EXPECT_TRUE(contains(refused.err, "unable to view documentation which is not installed")) << refused.err;

  ASSERT_EQ(h.run_manager({"component", "add", "--toolchain", "stable", "zarn-docs"}, env).exit_code, 0);
  auto shown = h.run_manager({"doc", "--path", "--toolchain", "stable", "--book"}, env);
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, (h.morvel / "toolchains" / stable / "share/doc/zarn/html/book/index.html").string() + "\n");
}

// ---- the local server, over raw sockets

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class Conn {
 public:
  explicit Conn(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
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
  // Sends everything; false when the server has closed its side.
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // One response; none when the connection ends first.
  std::optional<Reply> reply() {
    std::size_t head_end;
    while ((head_end = m_buf.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    Reply r;
    std::string head = m_buf.substr(0, head_end);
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
  // Reads until the connection ends: true when the server ended it (end of
  // stream or reset), false on any other failure. A server that never ends
  // it leaves the test hanging, which the test runner reports.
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

std::string request(std::string_view method, std::string_view target, std::string_view host) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nConnection: close\r\n\r\n";
}

// `morvel doc --serve` running in the background; stopped with SIGINT.
struct Served {
  DocHome d;
  std::optional<Background> server;
  std::string address;  // as logged
  std::string host;     // 127.0.0.1:<port>
  int port = 0;

  explicit Served(std::vector<std::string> args) {
    args.insert(args.begin(), {"doc", "--serve"});
    auto opts = d.h.options(std::move(args), {{"BROWSER", d.browser.string()}});
    opts.arg0 = "morvel";
    server.emplace(morvel_exe(), opts);
    if (!server->read_err_until("(press Ctrl-C to stop)\n")) return;
    const std::string& err = server->err();
    auto start = err.find("serving docs at ") + 16;
    address = err.substr(start, err.find(" (press") - start);
    host = address.substr(7, address.find('/', 7) - 7);
    port = std::stoi(host.substr(host.find(':') + 1));
  }
  std::optional<Reply> get(std::string_view target, std::optional<std::string> host_header = std::nullopt,
                           std::string_view method = "GET") const {
    Conn c(port);
    if (!c.connected() || !c.send(request(method, target, host_header ? *host_header : host))) return std::nullopt;
    return c.reply();
  }
  // Stops the server as Ctrl-C does; its exit code.
  int stop() {
    int code = server->stop(SIGINT);
    reap_orphans();
    return code;
  }
};

TEST(DocServe, ServesFilesWithTheirContentTypes) {
  Served s({"--std"});
  ASSERT_NE(s.port, 0) << s.server->err();
  EXPECT_TRUE(s.address == "http://" + s.host + "/std/index.html") << s.address;
  EXPECT_TRUE(s.host.starts_with("127.0.0.1:")) << s.host;

  struct Case {
    std::string target;
    std::string file;  // the body: the served file's own path
    std::string type;
  };
  const std::string HTML = "text/html; charset=utf-8";
  const std::string OCTETS = "application/octet-stream";
  const Case cases[] = {
      {"/", "index.html", HTML},
      {"/std", "std/index.html", HTML},
      {"/std/", "std/index.html", HTML},
      {"//std///index.html", "std/index.html", HTML},
      {"/std/./index.html", "std/index.html", HTML},
      {"/std/index.html?search=vec", "std/index.html", HTML},
      {"/a%20b.html", "a%20b.html", HTML},  // not decoded
      {"/static/main.js", "static/main.js", "text/javascript"},
      {"/static/style.css", "static/style.css", "text/css"},
      {"/static/logo.svg", "static/logo.svg", "image/svg+xml"},
      {"/static/pic.png", "static/pic.png", "image/png"},
      {"/static/pic.jpg", "static/pic.jpg", "image/jpeg"},
      {"/static/pic.jpeg", "static/pic.jpeg", "image/jpeg"},
      {"/static/notes.txt", "static/notes.txt", "text/plain; charset=utf-8"},
      {"/static/FiraSans.woff2", "static/FiraSans.woff2", "font/woff2"},
      {"/static/STYLE.CSS", "static/STYLE.CSS", OCTETS},
      {"/static/.profile", "static/.profile", OCTETS},
      {"/static/archive.tar.gz", "static/archive.tar.gz", OCTETS},
      {"/static/readme.", "static/readme.", OCTETS},
      {"/static/page.htm", "static/page.htm", OCTETS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = s.get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.file);
    EXPECT_EQ(r->headers["content-type"], c.type);
    EXPECT_EQ(r->headers["content-length"], std::to_string(c.file.size()));
  }

  // Every method gets what GET gets; an empty file is an empty body.
  auto post = s.get("/std/index.html", std::nullopt, "POST");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(post->body, "std/index.html");
  write_file(s.d.root / "empty.html", "");
  auto empty = s.get("/empty.html");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->headers["content-length"], "0");
  EXPECT_EQ(empty->body, "");
  // Files are read anew for every request.
  write_file(s.d.root / "std/index.html", "changed");
  EXPECT_EQ(s.get("/std/").value().body, "changed");

  EXPECT_EQ(s.stop(), 0);
  EXPECT_EQ(s.d.browser_args(), "1 " + s.address);
}

TEST(DocServe, RefusesWhatLiesOutsideTheRootAndOtherHosts) {
  Served s({});
  ASSERT_NE(s.port, 0) << s.server->err();
  EXPECT_EQ(s.address, "http://" + s.host + "/index.html");

  // Beside the root: a secret, reachable through links planted in the tree.
  const fs::path outside = s.d.h.scratch / "outside";
  write_file(outside / "secret.html", "secret");
  fs::create_directory_symlink(outside, s.d.root / "leak");
  fs::create_symlink(outside / "secret.html", s.d.root / "leak.html");
  fs::create_symlink(s.d.root / "std" / "index.html", s.d.root / "inner.html");  // stays inside: followed
  fs::create_directory(s.d.root / "no_index");
  const std::string root_rel = fs::relative(s.d.root, "/").string();

  const std::string refused[] = {
      "/missing.html",
      "/no_index/",
      "/./std/index.html",
      "/std/../index.html",
      "/std/../../../outside/secret.html",
      "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/outside/secret.html",
      "/..%2f..%2f..%2f..%2foutside%2fsecret.html",
      "/\\std\\index.html",
      "/std\\..\\index.html",
      "/C:/Windows/win.ini",
      "/std/C:x",
      "/leak.html",
      "/leak/secret.html",
      "//" + (outside / "secret.html").string(),
      "/" + root_rel + "/../../../outside/secret.html",
  };
  for (const auto& target : refused) {
    SCOPED_TRACE(target);
    auto r = s.get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404 not found");
  }
  // A NUL never reaches a file name (the HTTP layer already refuses it).
  auto nul = s.get(std::string("/std/index.html\0.png", 20));
  ASSERT_TRUE(nul);
  EXPECT_NE(nul->status, 200);
  auto inner = s.get("/inner.html");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->status, 200);
  EXPECT_EQ(inner->body, "std/index.html");

  // Only the server's own loopback host and port are answered.
  for (std::string host : {std::string("localhost:") + std::to_string(s.port), std::string("evil.example"),
                           std::string("127.0.0.1"), std::string("127.0.0.1:1")}) {
    SCOPED_TRACE(host);
    auto r = s.get("/index.html", host);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
  }
  Conn no_host(s.port);
  ASSERT_TRUE(no_host.send("GET /index.html HTTP/1.0\r\n\r\n"));
  auto r = no_host.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);

  EXPECT_EQ(s.stop(), 0);
}

TEST(DocServe, StuckAndHostileClientsDoNotHoldTheServer) {
  Served s({"--book", "ch01-00::intro"});
  ASSERT_NE(s.port, 0) << s.server->err();
  EXPECT_EQ(s.address, "http://" + s.host + "/book/ch01-00.html#intro");

  // A request that never finishes, and a second client served meanwhile.
  Conn stuck(s.port);
  ASSERT_TRUE(stuck.send("GET /book/ch01-00.html HTTP/1.1\r\nHost: " + s.host + "\r\n"));
  auto other = s.get("/std/index.html");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  // Both at once: the first finishes its request and is answered too, on a
  // connection kept open for the next one.
  ASSERT_TRUE(stuck.send("\r\n"));
  auto first = stuck.reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "book/ch01-00.html");
  ASSERT_TRUE(stuck.send("GET /releases.html HTTP/1.1\r\nHost: " + s.host + "\r\n\r\n"));
  auto second = stuck.reply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "releases.html");

  // Endless headers: the server gives up on the connection instead of
  // growing its memory, and serves the next client.
  // 64 MiB of header lines, each of a usual size: more than the socket
  // buffers hold, so the sending stops only when the server hangs up.
  Conn flood(s.port);
  std::string line = "X-Filler: " + std::string(1014, 'a') + "\r\n";
  bool sent = flood.send("GET / HTTP/1.1\r\nHost: " + s.host + "\r\n");
  for (int i = 0; sent && i < 65536; ++i) sent = flood.send(line);
  EXPECT_FALSE(sent);
  EXPECT_TRUE(flood.ended_by_server());
  EXPECT_EQ(s.get("/").value().status, 200);

  // A silent client and an idle one are closed by the server on its own.
  Conn silent(s.port);
  EXPECT_TRUE(silent.ended_by_server());
  Conn half(s.port);
  ASSERT_TRUE(half.send("GET / HTTP/1.1\r\n"));
  EXPECT_TRUE(half.ended_by_server());

  // Ctrl-C with a connection still open ends the server cleanly.
  Conn open(s.port);
  ASSERT_TRUE(open.send("GET / HTTP/1.1\r\nHost: " + s.host + "\r\n\r\n"));
  ASSERT_TRUE(open.reply());
  EXPECT_EQ(s.stop(), 0);
  EXPECT_TRUE(contains(s.server->err(), "serving docs at http://" + s.host + "/book/ch01-00.html#intro (press Ctrl-C to stop)"))
      << s.server->err();
}

}  // namespace
}  // namespace morvel::test
