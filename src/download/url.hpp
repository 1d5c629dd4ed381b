#pragma once
// Absolute URLs as the download layer needs them: scheme, optional user
// information, host, optional port and the rest (path, query, fragment).
//
// The grammar is the generic one, "scheme:[//[userinfo@]host[:port]]rest":
// the scheme starts with a letter and is kept in lower case; control
// characters, blanks, NUL bytes and backslashes are refused anywhere, so an
// address cannot smuggle a second request line or header into a transfer; a
// "//" authority is required for http and https and must name a host. No
// percent-decoding happens here: the text is handed on as it was written.
//
// User information (credentials) never leaves this type in clear through
// `redacted()`, which is what logs, errors and progress lines show.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::download {

class Url {
 public:
  // The reason text on failure ("relative URL without a base", ...).
  static std::expected<Url, std::string> parse(std::string_view text);

  const std::string& as_str() const { return m_text; }
  const std::string& scheme() const { return m_scheme; }
  const std::string& host() const { return m_host; }  // IPv6 without brackets
  std::optional<std::uint16_t> port() const { return m_port; }
  bool has_credentials() const { return m_has_userinfo; }
  // The text with any user information replaced by "***".
  std::string redacted() const;
  // A local path for a "file:" URL; none when the URL names a remote host
  // or has a query or fragment.
  std::optional<std::filesystem::path> to_file_path() const;

 private:
  std::string m_text;
  std::string m_scheme;
  std::string m_host;
  std::optional<std::uint16_t> m_port;
  bool m_has_userinfo = false;
  std::size_t m_userinfo_begin = 0, m_userinfo_end = 0;  // in m_text, "@" excluded
  std::size_t m_rest_begin = 0;                          // path, query, fragment
};

// "scheme://***@host..." for texts that may not parse; the text unchanged
// when it has no user information. Used where only a raw text is at hand.
std::string redact_url_text(std::string_view text);

}  // namespace morvel::download
