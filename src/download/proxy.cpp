/*
 * Decides which proxy, if any, a request uses, from environment values that an EnvLookup supplies.
 * proxy_for lower-cases the host and tests it against the no_proxy list entry by entry. When no
 * entry matches, it takes the first non-empty variable for the URL's scheme, then all_proxy.
 * proxy_url then normalises that value. os_env supplies the live process environment as the
 * lookup.
 */
#include "download/proxy.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/ip_address.hpp"
#include "process/process.hpp"

namespace morvel::download {

namespace {

// Lower-cases ASCII letters only. Other bytes stay as they are, so non-ASCII names are compared
// byte for byte.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns the first name whose value is present and non-empty, or nullopt when every name is unset
// or empty.
std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (auto v = env(name); v && !v->empty()) return v;
  return std::nullopt;
}

bool matches_entry(std::string_view entry, const std::string& host) {
  if (entry == "*") return true;
  // CIDR form. Both the network and the host must parse as IPv4, and the prefix must be a whole
  // decimal number from 0 to 32; otherwise the entry does not match.
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const auto net = platform::parse_ipv4(entry.substr(0, slash));
    const auto addr = platform::parse_ipv4(host);
    unsigned bits = 0;
    const auto pfx = entry.substr(slash + 1);
    const auto [end, ec] = std::from_chars(pfx.data(), pfx.data() + pfx.size(), bits);
    if (!net || !addr || ec != std::errc{} || end != pfx.data() + pfx.size() || bits > 32) return false;
    // With bits 8 the mask is 0xFF000000. Zero is special-cased because shifting a 32-bit value by
    // 32 is undefined. A zero mask matches every IPv4 host.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*net & mask) == (*addr & mask);
  }
  std::string e = lower(entry);
  // Brackets around an entry are dropped before the comparison.
  if (!e.empty() && e.front() == '[' && e.back() == ']') e = e.substr(1, e.size() - 2);
  // A leading dot is dropped, so ".example.com" and "example.com" behave alike.
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  if (e.empty()) return false;
  if (host == e) return true;
  // A suffix counts only after a dot: "example.com" matches "a.example.com" but not
  // "badexample.com".
  return host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.';
}

bool no_proxy_matches(std::string_view list, const std::string& host) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto entry = trim(list.substr(0, comma));
    // Blank entries, as in ",,", are skipped.
    if (!entry.empty() && matches_entry(entry, host)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<Url> proxy_url(std::string value) {
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto u = Url::parse(value);
  if (!u) return std::nullopt;
  static constexpr std::array<std::string_view, 6> SCHEMES = {"http", "https", "socks4", "socks4a", "socks5",
                                                              "socks5h"};
  if (std::find(SCHEMES.begin(), SCHEMES.end(), u->scheme()) == SCHEMES.end() || u->host().empty())
    return std::nullopt;
  if (!u->port()) {
    // Insert the default port after the host, before any path.
    const std::string& text = u->as_str();
    const auto auth = text.find("://") + 3;
    const auto end = std::min(text.find_first_of("/?#", auth), text.size());
    auto with_port = Url::parse(text.substr(0, end) + ":8080" + text.substr(end));
    if (!with_port) return std::nullopt;
    return std::move(*with_port);
  }
  return std::move(*u);
}

}  // namespace

std::optional<Url> proxy_for(const Url& url, const EnvLookup& env) {
  const std::string host = lower(url.host());
  auto no_proxy = env("no_proxy");
  // NO_PROXY is read only when no_proxy is absent. An empty no_proxy still counts as set.
  if (!no_proxy) no_proxy = env("NO_PROXY");
  if (no_proxy && no_proxy_matches(*no_proxy, host)) return std::nullopt;

  std::optional<std::string> value;
  if (url.scheme() == "https") value = first_set(env, {"https_proxy", "HTTPS_PROXY"});
  else if (url.scheme() == "http") value = first_set(env, {"http_proxy"});
  else if (url.scheme() == "ftp") value = first_set(env, {"ftp_proxy", "FTP_PROXY"});
  // Schemes other than https, http and ftp go straight to this fallback.
  if (!value) value = first_set(env, {"all_proxy", "ALL_PROXY"});
  if (!value) return std::nullopt;
  // A value that proxy_url rejects gives nullopt, meaning a direct connection; ALL_PROXY is not
  // tried after it.
  return proxy_url(std::move(*value));
}

std::optional<std::string> os_env(std::string_view name) {
  auto v = Process::os(std::vector<std::string>{}).var(name);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace morvel::download
