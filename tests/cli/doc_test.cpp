// `morvel doc` through the executable: page flags and topics resolved in a
// small documentation tree, the browser it starts (a stand-in that records
// its arguments), the check for the documentation component, and the local
// server driven over raw sockets.

#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/background.hpp"
#include "support/dist_tree.hpp"
#include "support/doc_tree.hpp"
#include "support/http_conn.hpp"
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

  // A browser that cannot be started is named, with a way to the same page
  // that needs none; a server whose browser cannot start never says it serves.
  const std::string no_browser = (d.h.scratch / "no-such-browser").string();
  const std::string named = "could not start `" + no_browser + "` (named by BROWSER): No such file or directory";
  struct Missing {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string tried;
    std::string path_command;
  };
  const Missing missing_cases[] = {
      {{"--std"}, {{"BROWSER", no_browser}}, named, "morvel doc --path --std"},
      {{"--book", "ch01-00::intro"}, {{"BROWSER", std::nullopt}, {"PATH", d.h.scratch.path().string()}},
       "could not start `xdg-open`: No such file or directory", "morvel doc --path --book ch01-00::intro"},
      {{"a b%"}, {{"BROWSER", no_browser}}, named, "morvel doc --path 'a b%'"},
      {{"--serve", "--error-codes"}, {{"BROWSER", no_browser}}, named, "morvel doc --path --error-codes"},
      {{"--serve", "fn"}, {{"BROWSER", no_browser}}, named, "morvel doc --path fn"},
  };
  for (const auto& c : missing_cases) {
    SCOPED_TRACE(c.path_command);
    std::vector<std::string> args{"doc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto missing = d.morvel(args, c.env);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(contains(missing.err, "error: couldn't open browser: " + c.tried)) << missing.err;
    EXPECT_TRUE(contains(missing.err, "\nhelp: set BROWSER to your browser, or run `" + c.path_command +
                                          "` to print the page's path\n"))
        << missing.err;
    EXPECT_FALSE(contains(missing.err, "serving docs")) << missing.err;
  }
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
  const fs::path book = h.morvel / "toolchains" / stable / "share/doc/zarn/html/book/index.html";
  EXPECT_EQ(shown.out, book.string() + "\n");
  // The page is there: the component installs the pages where they are looked for.
  EXPECT_TRUE(fs::is_regular_file(book));
}

// Without a browser, the help names the same toolchain, page and topic, and
// following it prints the page.
TEST(DocExe, WithoutABrowserTheHelpNamesTheSameToolchainAndPage) {
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  std::map<std::string, std::optional<std::string>> env{{"MORVEL_DIST_SERVER", tree.server()}, {"CI", "1"}};
  ASSERT_EQ(h.run_manager({"toolchain", "install", "stable"}, env).exit_code, 0);
  const std::string stable = "stable-x86_64-unknown-linux-gnu";
  auto no_browser = env;
  no_browser["BROWSER"] = (h.scratch / "no-such-browser").string();
  struct Case {
    std::vector<std::string> args;  // after `doc`, and after `doc --path` in the help
    const char* page;
  };
  const Case cases[] = {
      {{"--toolchain", "stable", "std"}, "std/index.html"},
      {{"--toolchain", "stable", "--book"}, "book/index.html"},
  };
  for (const auto& c : cases) {
    for (bool serve : {false, true}) {
      std::vector<std::string> args{"doc"};
      if (serve) args.push_back("--serve");
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::string path_command = "morvel doc --path";
      for (const auto& a : c.args) path_command += " " + a;
      SCOPED_TRACE(path_command + (serve ? " (serve)" : ""));
      auto missing = h.run_manager(args, no_browser);
      EXPECT_EQ(missing.exit_code, 1);
      EXPECT_TRUE(contains(missing.err, "run `" + path_command + "` to print the page's path")) << missing.err;
    }
    std::vector<std::string> args{"doc", "--path"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto followed = h.run_manager(args, env);
    EXPECT_EQ(followed.exit_code, 0) << followed.err;
    EXPECT_EQ(followed.out, (h.morvel / "toolchains" / stable / "share/doc/zarn/html" / c.page).string() + "\n");
  }
}

// ---- the local server, over raw sockets

std::string request(std::string_view method, std::string_view target, std::string_view host) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nConnection: close\r\n\r\n";
}
// A GET that keeps the connection open.
std::string keep_alive_get(std::string_view target, std::string_view host) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

// `morvel doc --serve` running in the background; stopped with SIGINT.
struct Served {
  DocHome d;
  std::optional<Background> server;
  std::string address;  // as logged
  std::string host;     // 127.0.0.1:<port>
  int port = 0;

  int pid = 0;

  // `shell`: commands bash runs before it becomes the server (limits,
  // inherited descriptors); the shell then tells its process id, which the
  // server keeps.
  explicit Served(std::vector<std::string> args, std::optional<std::string> shell = std::nullopt,
                  std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), {"doc", "--serve"});
    if (shell) args.insert(args.begin(), {"-c", *shell + " && echo \"pid $$\" >&2 && exec \"$0\" \"$@\"", morvel_exe().string()});
    env["BROWSER"] = d.browser.string();
    auto opts = d.h.options(std::move(args), env);
    if (!shell) opts.arg0 = "morvel";
    server.emplace(shell ? fs::path("/bin/bash") : morvel_exe(), opts);
    if (!server->read_err_until("(press Ctrl-C to stop)\n")) return;
    const std::string& err = server->err();
    if (shell) pid = std::stoi(err.substr(err.find("pid ") + 4));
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
  // Stops the server as Ctrl-C does (or with `sig`); its exit code.
  int stop(int sig = SIGINT) {
    int code = server->stop(sig);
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

  // The type first, then the length, in lower case.
  EXPECT_TRUE(contains(s.get("/").value().head, "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 10\r\n"));

  // Every method gets what GET gets, and a client's wish to close is kept.
  for (std::string method : {"POST", "PROPFIND", "MKCOL", "SEARCH", "OPTIONS", "get"}) {
    SCOPED_TRACE(method);
    Conn c(s.port);
    ASSERT_TRUE(c.send(request(method, "/std/index.html", s.host)));
    auto r = c.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "std/index.html");
    EXPECT_TRUE(c.ended_by_server());
  }
  // HEAD: the same head, and no body.
  Conn head(s.port);
  ASSERT_TRUE(head.send(request("HEAD", "/std/index.html", s.host)));
  const std::string whole = head.rest();
  EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 ")) << whole;
  EXPECT_TRUE(whole.ends_with("\r\ncontent-length: 14\r\nconnection: close\r\n\r\n")) << whole;

  // An empty file is an empty body.
  write_file(s.d.root / "empty.html", "");
  auto empty = s.get("/empty.html");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->headers["content-length"], "0");
  EXPECT_EQ(empty->body, "");
  // Files are read anew for every request.
  write_file(s.d.root / "std/index.html", "changed");
  EXPECT_EQ(s.get("/std/").value().body, "changed");

  EXPECT_EQ(s.stop(), 128 + SIGINT);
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

  // Only the server's own port on 127.0.0.1 or localhost is answered, and
  // a request naming no host (a browser always names one): a page elsewhere
  // can make a name of its own lead to 127.0.0.1.
  const std::string port = std::to_string(s.port);
  struct HostCase {
    std::string head;  // the request's head, without its empty line
    int status;
  };
  const HostCase hosts[] = {
      {"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port, 200},
      {"GET /index.html HTTP/1.1\r\nHost: localhost:" + port, 200},
      {"GET /index.html HTTP/1.1\r\nHost: LOCALHOST:" + port, 200},  // names compare without case
      {"GET /index.html HTTP/1.1\r\nHost: LocalHost:" + port, 200},
      {"GET /index.html HTTP/1.0", 200},
      {"GET /index.html HTTP/1.1", 200},
      {"GET /index.html HTTP/1.1\r\nHost: evil.example:" + port, 404},
      {"GET /index.html HTTP/1.1\r\nHost: localhost.evil.example:" + port, 404},
      {"GET /index.html HTTP/1.1\r\nHost: evil.localhost:" + port, 404},
      {"GET /index.html HTTP/1.1\r\nHost: evil.example", 404},
      {"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1", 404},
      {"GET /index.html HTTP/1.1\r\nHost: localhost", 404},
      {"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:1", 404},
      {"GET /index.html HTTP/1.1\r\nHost: ", 404},
      // A target in absolute form names the host itself, in place of Host.
      {"GET http://127.0.0.1:" + port + "/std/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port, 200},
      {"GET HTTP://LocalHost:" + port + "/index.html?x HTTP/1.1", 200},
      {"GET http://127.0.0.1:" + port + " HTTP/1.1\r\nHost: 127.0.0.1:" + port, 200},
      {"GET http://evil.example:" + port + "/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port, 404},
      {"GET http://127.0.0.1:1/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port, 404},
      {"GET http://127.0.0.1/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port, 404},
      {"GET http://user@127.0.0.1:" + port + "/index.html HTTP/1.1", 404},
      {"GET http://127.0.0.1:" + port + "/std/../../../outside/secret.html HTTP/1.1", 404},
  };
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.head);
    Conn conn(s.port);
    ASSERT_TRUE(conn.send(c.head + "\r\nConnection: close\r\n\r\n"));
    auto r = conn.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
  }

  EXPECT_EQ(s.stop(), 128 + SIGINT);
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

  // A request that stops arriving is closed by the server on its own.
  Conn half(s.port);
  ASSERT_TRUE(half.send("GET / HTTP/1.1\r\n"));
  EXPECT_TRUE(half.ended_by_server());

  // Ctrl-C with a connection still open ends the server cleanly.
  Conn open(s.port);
  ASSERT_TRUE(open.send("GET / HTTP/1.1\r\nHost: " + s.host + "\r\n\r\n"));
  ASSERT_TRUE(open.reply());
  EXPECT_EQ(s.stop(), 128 + SIGINT);
  EXPECT_TRUE(contains(s.server->err(), "serving docs at http://" + s.host + "/book/ch01-00.html#intro (press Ctrl-C to stop)"))
      << s.server->err();
}

TEST(DocServe, ManyOpenConnectionsKeepNoneWaiting) {
  Served s({});
  ASSERT_NE(s.port, 0) << s.server->err();
  // Idle connections kept open after a request, as browsers keep them, and
  // requests whose headers are still arriving.
  std::vector<std::unique_ptr<Conn>> idle, dripping;
  for (int i = 0; i < 200; ++i) {
    auto& c = idle.emplace_back(std::make_unique<Conn>(s.port));
    ASSERT_TRUE(c->send(keep_alive_get("/index.html", s.host)));
    ASSERT_EQ(c->reply().value().status, 200);
  }
  for (int i = 0; i < 200; ++i) {
    auto& c = dripping.emplace_back(std::make_unique<Conn>(s.port));
    ASSERT_TRUE(c->send("GET /std/index.html HTTP/1.1\r\nHost: " + s.host + "\r\n"));
  }
  auto fresh = s.get("/releases.html");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->body, "releases.html");
  // The idle ones were kept all along and still serve.
  for (auto& c : idle) {
    ASSERT_TRUE(c->send(keep_alive_get("/std/index.html", s.host)));
    auto r = c->reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "std/index.html");
  }
  EXPECT_EQ(s.stop(), 128 + SIGINT);
}

TEST(DocServe, PipelinedRequestsAreAnsweredInOrder) {
  Served s({});
  ASSERT_NE(s.port, 0) << s.server->err();
  // Four requests in one write, two with bodies to read past: one of known
  // length, one in chunks.
  Conn c(s.port);
  ASSERT_TRUE(c.send(keep_alive_get("/index.html", s.host) +
                     "POST /releases.html HTTP/1.1\r\nHost: " + s.host + "\r\nContent-Length: 5\r\n\r\nhello" +
                     "PUT /std/index.html HTTP/1.1\r\nHost: " + s.host +
                     "\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n3\r\nabc\r\n0\r\nTrailer: t\r\n\r\n" +
                     request("GET", "/std/", s.host)));
  for (std::string want : {"index.html", "releases.html", "std/index.html", "std/index.html"}) {
    auto r = c.reply();
    ASSERT_TRUE(r) << want;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, want);
  }
  EXPECT_TRUE(c.ended_by_server());
  EXPECT_EQ(s.stop(), 128 + SIGINT);
}

TEST(DocServe, ConnectionErrorsAreReportedAndEndOnlyTheirConnection) {
  Served s({});
  ASSERT_NE(s.port, 0) << s.server->err();
  Conn other(s.port);
  ASSERT_TRUE(other.send(keep_alive_get("/index.html", s.host)));
  ASSERT_TRUE(other.reply());

  struct Case {
    std::string name, data;
    int status;  // the answer before the server closes; 0: the client goes first
    std::string warning;
  };
  const std::string host = "Host: " + s.host + "\r\n";
  const Case cases[] = {
      {"malformed", "GARBAGE\r\n\r\n", 400, "malformed request line"},
      {"header without a colon", "GET / HTTP/1.1\r\n" + host + "No colon here\r\n\r\n", 400, "malformed header line"},
      {"unknown version", "GET / HTTP/9.9\r\n" + host + "\r\n", 505, "unsupported HTTP version 9.9"},
      {"gone mid-head", "GET / HTTP/1.1\r\n" + host, 0, "connection closed in the middle of a request head"},
      {"gone mid-body", "POST / HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nabc", 0,
       "connection closed in the middle of a request body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Conn conn(s.port);
      ASSERT_TRUE(conn.send(c.data));
      if (c.status != 0) {
        auto r = conn.reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_TRUE(conn.ended_by_server());
      }
    }
    EXPECT_TRUE(s.server->read_err_until("warn: doc server: connection error: " + c.warning + "\n")) << s.server->err();
  }
  ASSERT_TRUE(other.send(keep_alive_get("/releases.html", s.host)));
  EXPECT_EQ(other.reply().value().body, "releases.html");
  EXPECT_EQ(s.stop(), 128 + SIGINT);
}

TEST(DocServe, UnderALowDescriptorLimitEveryRequestIsAnswered) {
  // Room for a few connections, each with the file it sends: under a low
  // limit alone, and under one that descriptors inherited from the caller
  // (as an editor hands them down) mostly fill.
  const std::string shells[] = {
      "ulimit -n 24",
      "for fd in $(seq 3 26); do eval \"exec $fd</dev/null\"; done && ulimit -n 40",
  };
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell);
    Served s({}, shell);
    ASSERT_NE(s.port, 0) << s.server->err();
    // Connections kept open after a request, as browsers keep them: the one
    // idle longest makes room for each new one, and no new one takes the
    // descriptor its file needs.
    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 30; ++i) {
      auto& c = idle.emplace_back(std::make_unique<Conn>(s.port));
      ASSERT_TRUE(c->send(keep_alive_get("/index.html", s.host)));
      auto r = c->reply();
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(r->status, 200) << i;
    }
    auto fresh = s.get("/releases.html");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->body, "releases.html");
    EXPECT_EQ(s.stop(), 128 + SIGINT);
    EXPECT_FALSE(contains(s.server->err(), "warn:")) << s.server->err();
  }
}

TEST(DocServe, UnderAnAddressSpaceLimitEveryRequestIsAnswered) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit here";
#endif
  // Connections kept open at once, each served by a thread of its own: they
  // need little memory, but an allocator that reserved tens of megabytes of
  // address space for each thread would exhaust the limit in a few.
  Served s({}, "ulimit -v 307200");
  ASSERT_NE(s.port, 0) << s.server->err();
  constexpr int CONNECTIONS = 300;
  std::vector<std::unique_ptr<Conn>> open;
  for (int i = 0; i < CONNECTIONS; ++i) {
    auto& c = open.emplace_back(std::make_unique<Conn>(s.port));
    ASSERT_TRUE(c->send(keep_alive_get("/index.html", s.host))) << i;
  }
  for (int i = 0; i < CONNECTIONS; ++i) {
    auto r = open[i]->reply();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200) << i;
  }
  EXPECT_EQ(s.stop(), 128 + SIGINT);
  EXPECT_FALSE(contains(s.server->err(), "warn:")) << s.server->err();
}

TEST(DocServe, AnIgnoredInterruptStaysIgnored) {
  // Started as a background job is, with SIGINT ignored: only SIGTERM ends it.
  Served s({}, "trap '' INT");
  ASSERT_NE(s.port, 0) << s.server->err();
  // Served once: it waits for signals now.
  ASSERT_EQ(s.get("/index.html").value().status, 200);
  ASSERT_EQ(::kill(s.pid, SIGINT), 0);
  auto r = s.get("/index.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(s.stop(SIGTERM), 128 + SIGTERM);
}

TEST(DocServe, AfterAnInstallOnDemandSignalsStillEndItGracefully) {
  // The install leaves worker threads that do not block the signals, so the
  // system may hand a signal to one of them rather than to the server's wait.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ScratchDir dist;
    DistTree tree{dist / "tree", mock_tool_exe()};
    tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
    Served s({"--toolchain", "stable"}, std::nullopt, {{"MORVEL_DIST_SERVER", tree.server()}, {"CI", "1"}});
    ASSERT_NE(s.port, 0) << s.server->err();
    ASSERT_TRUE(contains(s.server->err(), "has been auto-installed")) << s.server->err();
    EXPECT_EQ(s.get("/index.html").value().status, 200);
    EXPECT_EQ(s.stop(sig), 128 + sig) << s.server->err();
  }
}

// The highest resident memory of a process, in bytes.
std::size_t peak_memory(int pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  return std::stoul(status.substr(status.find("VmHWM:") + 6)) * 1024;
}

TEST(DocServe, LargeFilesAreSentInPiecesAndStopWithTheirClient) {
  Served s({}, "true");
  ASSERT_NE(s.port, 0) << s.server->err();
  constexpr std::uintmax_t SIZE = std::uintmax_t(256) << 20;  // sparse: it takes no room on disk
  write_file(s.d.root / "big.bin", "");
  fs::resize_file(s.d.root / "big.bin", SIZE);

  const std::size_t before = peak_memory(s.pid);
  {
    Conn c(s.port);
    ASSERT_TRUE(c.send(keep_alive_get("/big.bin", s.host)));
    auto head = c.head();
    ASSERT_TRUE(head);
    EXPECT_TRUE(contains(*head, "\r\ncontent-length: " + std::to_string(SIZE) + "\r\n")) << *head;
    ASSERT_EQ(c.take(4 << 20), std::string(4 << 20, '\0'));
    // Memory does not grow with the file (measured as growth: a sanitizer
    // build starts with much more).
    EXPECT_LT(peak_memory(s.pid) - before, 32u << 20);
  }
  // The client went away mid-body: the server stops sending at once.
  EXPECT_TRUE(s.server->read_err_until("warn: doc server: connection error: failed to send a response: ")) << s.server->err();

  // A stop ends a transfer in flight.
  Conn stalled(s.port);
  ASSERT_TRUE(stalled.send(keep_alive_get("/big.bin", s.host)));
  ASSERT_TRUE(stalled.head());
  EXPECT_EQ(s.stop(SIGTERM), 128 + SIGTERM);
}

}  // namespace
}  // namespace morvel::test
