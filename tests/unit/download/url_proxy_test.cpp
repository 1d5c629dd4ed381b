#include <gtest/gtest.h>

#include <map>

#include "distribution/download.hpp"
#include "download/proxy.hpp"
#include "download/transfer.hpp"
#include "download/url.hpp"

namespace morvel::download {
namespace {

TEST(Url, ParsesOrNamesTheReason) {
  struct Case {
    std::string_view name, text, want_error, want_host;
    int want_port;
  };
  const Case cases[] = {
      {"plain", "https://static.zarn-lang.org/dist/x.toml", "", "static.zarn-lang.org", -1},
      {"port", "http://127.0.0.1:8080/a", "", "127.0.0.1", 8080},
      {"upper scheme", "HTTP://h/a", "", "h", -1},
      {"ipv6", "http://[::1]:81/a", "", "::1", 81},
      {"credentials", "https://u:p@h:1/a", "", "h", 1},
      {"file", "file:///tmp/a", "", "", -1},
      {"relative", "dist/x.toml", "relative URL without a base", "", -1},
      {"empty", "", "relative URL without a base", "", -1},
      {"no host", "https:///x", "empty host", "", -1},
      {"no authority", "https:x", "empty host", "", -1},
      {"bad port", "http://h:99999/", "invalid port number", "", -1},
      {"port letters", "http://h:8a/", "invalid port number", "", -1},
      {"blank", "http://h/a b", "invalid character in URL", "", -1},
      {"line break", "http://h/a\r\nX-Evil: 1", "invalid character in URL", "", -1},
      {"nul", std::string_view("http://h/a\0b", 12), "invalid character in URL", "", -1},
      {"escape byte", "http://h/\x1b[31m", "invalid character in URL", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = Url::parse(c.text);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error(), c.want_error);
      continue;
    }
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->host(), c.want_host);
    EXPECT_EQ(u->port() ? *u->port() : -1, c.want_port);
  }
}

TEST(Url, ParseUrlErrorNamesTheAddressOverTheReason) {
  auto r = dist::parse_url("not a url");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"failed to parse url: not a url", "invalid character in URL"}));
  // Credentials stay hidden even in a text that does not parse.
  r = dist::parse_url("https://user:secret@host:99999/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to parse url: https://***@host:99999/x");
}

TEST(Url, CredentialsNeverShowInRedactedForms) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"https://user:secret@h/a?b", "https://***@h/a?b"},
      {"https://token@h/a", "https://***@h/a"},
      {"https://h/a@b", "https://h/a@b"},  // an "@" in the path is not user information
      {"http://h/a", "http://h/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Url::parse(c.text)->redacted(), c.want);
    EXPECT_EQ(redact_url_text(c.text), c.want);
  }
  // Texts that do not parse are still redacted.
  EXPECT_EQ(redact_url_text("http://u:secret@h/a b"), "http://***@h/a b");
}

TEST(Url, FilePaths) {
  EXPECT_EQ(Url::parse("file:///tmp/a%20b")->to_file_path(), std::filesystem::path("/tmp/a b"));
  EXPECT_EQ(Url::parse("file://localhost/tmp/a")->to_file_path(), std::filesystem::path("/tmp/a"));
  EXPECT_FALSE(Url::parse("file://remote/tmp/a")->to_file_path());
  EXPECT_FALSE(Url::parse("file:///tmp/a%00b")->to_file_path());
  EXPECT_FALSE(Url::parse("http://h/a")->to_file_path());
}

TEST(Proxy, LookupFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::string_view name, url;
    Env env;
    std::string_view want;  // empty: direct
  };
  const Case cases[] = {
      {"none set", "https://h/a", {}, ""},
      {"https var", "https://h/a", {{"https_proxy", "http://p:3128"}}, "http://p:3128"},
      {"upper https var", "https://h/a", {{"HTTPS_PROXY", "http://p:3128"}}, "http://p:3128"},
      {"lower wins", "https://h/a", {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "http://a:1"},
      {"http var", "http://h/a", {{"http_proxy", "http://p:1"}}, "http://p:1"},
      {"upper HTTP_PROXY not read", "http://h/a", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"scheme var only for its scheme", "http://h/a", {{"https_proxy", "http://p:1"}}, ""},
      {"all_proxy fallback", "https://h/a", {{"all_proxy", "socks5h://p:1080"}}, "socks5h://p:1080"},
      {"ALL_PROXY fallback", "http://h/a", {{"ALL_PROXY", "http://p:1"}}, "http://p:1"},
      {"scheme var before all_proxy", "https://h/a", {{"https_proxy", "http://a:1"}, {"all_proxy", "http://b:2"}},
       "http://a:1"},
      {"empty counts as unset", "https://h/a", {{"https_proxy", ""}, {"all_proxy", "http://b:2"}}, "http://b:2"},
      {"no scheme", "https://h/a", {{"https_proxy", "p:3128"}}, "http://p:3128"},
      {"no port", "https://h/a", {{"https_proxy", "http://p"}}, "http://p:8080"},
      {"neither", "https://h/a", {{"https_proxy", "p"}}, "http://p:8080"},
      {"credentials kept", "https://h/a", {{"https_proxy", "http://u:s@p"}}, "http://u:s@p:8080"},
      {"unknown scheme ignored", "https://h/a", {{"https_proxy", "gopher://p:1"}}, ""},
      {"garbage ignored", "https://h/a", {{"https_proxy", "http://p:port"}}, ""},
      {"ftp var", "ftp://h/a", {{"FTP_PROXY", "http://p:1"}}, "http://p:1"},
      {"no_proxy host", "https://h.example/a", {{"https_proxy", "http://p:1"}, {"no_proxy", "h.example"}}, ""},
      {"no_proxy domain", "https://a.b.example/a", {{"https_proxy", "http://p:1"}, {"no_proxy", ".example"}}, ""},
      {"no_proxy list with blanks", "https://h/a", {{"https_proxy", "http://p:1"}, {"no_proxy", "x, h ,y"}}, ""},
      {"no_proxy not a suffix match", "https://notexample/a", {{"https_proxy", "http://p:1"}, {"no_proxy", "example"}},
       "http://p:1"},
      {"no_proxy star", "https://h/a", {{"all_proxy", "http://p:1"}, {"no_proxy", "*"}}, ""},
      {"no_proxy ip", "http://127.0.0.1/a", {{"http_proxy", "http://p:1"}, {"no_proxy", "127.0.0.1"}}, ""},
      {"no_proxy cidr", "http://10.1.2.3/a", {{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, ""},
      {"no_proxy cidr miss", "http://11.1.2.3/a", {{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://p:1"},
      {"NO_PROXY when no_proxy unset", "https://h/a", {{"https_proxy", "http://p:1"}, {"NO_PROXY", "h"}}, ""},
      {"no_proxy hides NO_PROXY", "https://h/a", {{"https_proxy", "http://p:1"}, {"no_proxy", "x"}, {"NO_PROXY", "h"}},
       "http://p:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url);
    auto env = [&](std::string_view n) -> std::optional<std::string> {
      auto it = c.env.find(std::string(n));
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    const auto got = proxy_for(*url, env);
    EXPECT_EQ(got ? got->as_str() : "", c.want);
  }
}

TEST(CurlHeaders, ContentLengthLines) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"Content-Length:   42  \r\n", 42},
      {"content-length: +7\r\n", 7},
      {"CONTENT-LENGTH: 0\r\n", 0},
      {"Content-Length:42\r\n", std::nullopt},  // no blank after the colon
      {"Content-Length: 4x\r\n", std::nullopt},
      {"Content-Length: 99999999999999999999999\r\n", std::nullopt},
      {"Content-Type: text/plain\r\n", std::nullopt},
      {"Content-Length: \xff\r\n", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(detail::parse_content_length_line(line), want);
  }
}

}  // namespace
}  // namespace morvel::download
