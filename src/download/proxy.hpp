#pragma once
// The HTTP client's proxy, looked up per request from the environment.
//
// Hosts in no_proxy (or NO_PROXY when no_proxy is unset) are reached
// directly. Otherwise https addresses use https_proxy then HTTPS_PROXY, http
// addresses http_proxy (the upper-case HTTP_PROXY is not read: CGI programs
// get it from a request header), ftp addresses ftp_proxy then FTP_PROXY, and
// all of them fall back on all_proxy then ALL_PROXY. Empty values count as
// unset. A value without a scheme is an http proxy; one without a port gets
// port 8080. Accepted proxy schemes: http, https, socks4, socks4a, socks5,
// socks5h; a value with another scheme, or one that is not a URL, is ignored
// (the request goes direct, as with no proxy set).
//
// No-proxy list: comma-separated entries, blanks around them ignored. "*"
// matches every host; an IP address matches itself; an IPv4 network in CIDR
// form ("10.0.0.0/8") matches the addresses inside it; a domain ("example.com"
// or ".example.com") matches itself and every name below it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "download/url.hpp"

namespace morvel::download {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The proxy URL for a request to `url`, or none for a direct connection.
std::optional<Url> proxy_for(const Url& url, const EnvLookup& env);

// The live process environment.
std::optional<std::string> os_env(std::string_view name);

}  // namespace morvel::download
