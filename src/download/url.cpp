/*
 * Parses an absolute URL into its scheme, an optional user-information span, the host, an optional
 * port and the offset where path, query and fragment begin, keeping the whole original text.
 * `parse` checks every byte and the scheme first, then splits the authority only when "//" follows
 * the colon. `redacted` and `to_file_path` parse nothing again: they slice the kept text at the
 * stored offsets. `redact_url_text` uses the parsed offsets when it can and falls back to
 * `text::redact_userinfo` on texts that do not parse.
 */
#include "download/url.hpp"

#include <algorithm>
#include <charconv>

#include "errors/text.hpp"

namespace morvel::download {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
  for (unsigned char c : text) {
    // Bytes are read as unsigned, so anything at or below 0x20 (NUL, control characters, blank)
    // and DEL are refused, while bytes of 0x80 and above pass.
    if (c <= 0x20 || c == 0x7f) return std::unexpected("invalid character in URL");
    if (c == '\\') return std::unexpected("invalid character in URL");
  }
  // The first colon ends the scheme. ":x" fails because the colon is at 0, and "1a:x" fails
  // because the first character is not a letter.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
    return std::unexpected("relative URL without a base");
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !text::is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
      return std::unexpected("relative URL without a base");

  Url u;
  u.m_text = std::string(text);
  u.m_scheme = std::string(text.substr(0, colon));
  // Only ASCII capitals are lowered, by adding 32 ("HTTPS" becomes "https"), so the http/https
  // test below matches any letter case.
  std::transform(u.m_scheme.begin(), u.m_scheme.end(), u.m_scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  std::size_t pos = colon + 1;
  const bool special = u.m_scheme == "http" || u.m_scheme == "https";
  // Without "//", a scheme other than http or https keeps everything after the colon as the rest
  // ("mailto:x" has rest "x"), with an empty host and no port.
  if (text.substr(pos, 2) != "//") {
    if (special) return std::unexpected("empty host");
    u.m_rest_begin = pos;
    return u;
  }
  pos += 2;
  // `find_first_of` gives npos when no '/', '?' or '#' follows; `min` clamps that to the text's
  // end.
  const std::size_t auth_end = std::min(text.find_first_of("/?#", pos), text.size());
  std::string_view authority = text.substr(pos, auth_end - pos);
  // The last '@' splits, so "u@v@h" has user information "u@v" and host "h". The offsets count
  // from the start of the whole text, with the '@' outside the span.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.m_has_userinfo = true;
    u.m_userinfo_begin = pos;
    u.m_userinfo_end = pos + at;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  // For "[::1]:8080" the host is "::1" and the port "8080". Anything after ']' other than ":port"
  // is refused.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid IPv6 address");
      port = after.substr(1);
    }
    if (host.empty()) return std::unexpected("invalid IPv6 address");
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.find_first_of("[]@") != std::string_view::npos) return std::unexpected("invalid domain character");
  if (special && host.empty()) return std::unexpected("empty host");
  // "host:" leaves the port empty and `m_port` unset. `from_chars` stops at a sign or any
  // non-digit, and the end check then refuses it; "99999" is refused as above 65535.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535)
      return std::unexpected("invalid port number");
    u.m_port = static_cast<std::uint16_t>(value);
  }
  u.m_host = std::string(host);
  u.m_rest_begin = auth_end;
  return u;
}

std::string Url::redacted() const {
  if (!m_has_userinfo) return m_text;
  return m_text.substr(0, m_userinfo_begin) + "***" + m_text.substr(m_userinfo_end);
}

std::optional<std::filesystem::path> Url::to_file_path() const {
  if (m_scheme != "file") return std::nullopt;
  if (!m_host.empty() && m_host != "localhost") return std::nullopt;
  std::string_view rest = std::string_view(m_text).substr(m_rest_begin);
  if (rest.find_first_of("?#") != std::string_view::npos || rest.empty() || rest.front() != '/')
    return std::nullopt;
  // Percent-escapes name bytes of the path ("%20" is a blank).
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // `i + 2 < size` makes sure two characters follow the '%'. "%41" gives 'A'; a '%' without two
    // hex digits after it is copied literally.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      unsigned v = 0;
      const auto [end, ec] = std::from_chars(rest.data() + i + 1, rest.data() + i + 3, v, 16);
      if (ec == std::errc{} && end == rest.data() + i + 3) {
        if (v == 0) return std::nullopt;  // no NUL byte in a path
        path.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    path.push_back(rest[i]);
  }
  return std::filesystem::path(path);
}

std::string redact_url_text(std::string_view text) {
  // A parsed URL uses exact offsets; only text that fails to parse goes to the textual fallback.
  if (auto u = Url::parse(text)) return u->redacted();
  return text::redact_userinfo(text);
}

}  // namespace morvel::download
