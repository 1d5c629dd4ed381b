#pragma once
// What both back ends share on libcurl: the one global initialisation, the
// error value made from a libcurl code, the certificate-authority file, and
// the limits that keep a hostile server from holding a transfer forever.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "errors/download_error.hpp"
#include "errors/error.hpp"

namespace morvel::download::detail {

// Initialises libcurl once per process (thread-safe).
void curl_global();

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// The libcurl error for `code`, with the handle's error buffer when it holds
// a text (it names hosts and reasons, never credentials).
DownloadError curl_error(CURLcode code, const char* errbuf);

// The test-only certificate-authority file, when set.
std::optional<std::string> test_ca_file();

// Redirects followed before a transfer fails: a loop ends at the eleventh
// answer instead of when libcurl's collected headers grow too large.
inline constexpr long MAX_REDIRECTS = 10;
// The slowest transfer kept going: fewer bytes a second than this, over the
// whole `timeout` window, fail it as a timeout does. Ten bytes a second is a
// dead link in practice, and a server that trickles a byte or two a second
// cannot hold a download for days.
inline constexpr long LOW_SPEED_FLOOR = 10;

// Sets the redirect limit and the low-speed floor over `timeout` on `handle`.
void set_transfer_limits(CURL* handle, std::chrono::seconds timeout);

}  // namespace morvel::download::detail
