/*
 * Shared libcurl helpers: one-time global setup, errors from libcurl codes, the test authority
 * file from the environment, and per-handle redirect and low-speed limits.
 */
#include "download/curl_common.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "download/backend.hpp"
#include "download/sha256.hpp"
#include "process/process.hpp"

namespace morvel::download::detail {

void curl_global() {
  static std::once_flag once;
  // Concurrent first callers wait until both initialisations finish, and later calls return at
  // once.
  std::call_once(once, [] {
    init_openssl();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

DownloadError curl_error(CURLcode code, const char* errbuf) {
  // A null or empty buffer falls back to libcurl's own text for the code.
  std::string text = errbuf && *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return DownloadError(download_error::CurlError{static_cast<int>(code), std::move(text)});
}

std::optional<std::string> test_ca_file() {
  auto v = Process::os(std::vector<std::string>{}).non_empty_var(TEST_CA_FILE_VAR);
  if (!v) return std::nullopt;
  return std::move(*v);
}

void set_transfer_limits(CURL* handle, std::chrono::seconds timeout) {
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // A timeout above int's maximum in seconds is clamped to that maximum before the cast to long.
  const auto window = std::min<std::chrono::seconds::rep>(timeout.count(), std::numeric_limits<int>::max());
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_FLOOR);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(window));
}

}  // namespace morvel::download::detail
