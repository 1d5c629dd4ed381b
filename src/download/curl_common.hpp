#pragma once
// What both back ends share on libcurl: the one global initialisation, the
// error value made from a libcurl code, and the certificate-authority file.

#include <curl/curl.h>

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

}  // namespace morvel::download::detail
