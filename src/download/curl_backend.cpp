// The curl back end: libcurl's easy interface left to its own defaults for
// proxies and TLS (it reads the proxy variables itself and verifies
// certificates against the system's authorities). One handle per thread,
// kept between transfers, so every option a transfer depends on is set
// again each time. Besides the connect timeout, a transfer that receives
// fewer than a few bytes a second over the timeout is aborted (libcurl's
// low-speed limit), so a silent or trickling server cannot hang an install,
// and redirects are followed as far as the HTTP client follows them.
#include "download/curl_backend.hpp"

#include <limits>

#include "download/transfer.hpp"

#ifndef MORVEL_VERSION_TEXT
#error "MORVEL_VERSION_TEXT must be defined by the build"
#endif

namespace morvel::download::detail {

namespace {

CURL* thread_handle() {
  thread_local EasyHandle handle;
  if (!handle) {
    curl_global();
    handle.reset(curl_easy_init());
  }
  return handle.get();
}

}  // namespace

Result<void> curl_download(const Url& url, std::uint64_t resume_from, const EventCallback& callback,
                           std::chrono::seconds timeout, const utils::Cancel* cancel) {
  CURL* e = thread_handle();
  if (!e) return std::unexpected(Error::from(curl_error(CURLE_FAILED_INIT, nullptr)));
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  auto fail = [&](CURLcode code) { return std::unexpected(Error::from(curl_error(code, errbuf))); };

  if (url.as_str().find('\0') != std::string::npos) return fail(CURLE_BAD_FUNCTION_ARGUMENT);
  if (auto rc = curl_easy_setopt(e, CURLOPT_URL, url.as_str().c_str()); rc != CURLE_OK) return fail(rc);
  if (auto rc = curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L); rc != CURLE_OK) return fail(rc);
  static const std::string user_agent = fmt::format("morvel/{} (curl)", MORVEL_VERSION_TEXT);
  if (auto rc = curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str()); rc != CURLE_OK) return fail(rc);
  if (resume_from > 0) {
    if (auto rc = curl_easy_setopt(e, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume_from)); rc != CURLE_OK)
      return fail(rc);
  } else {
    // Clears an offset an earlier transfer on this thread left behind.
    curl_easy_setopt(e, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
  }
  const auto secs = timeout.count();
  if (secs <= std::numeric_limits<int>::max() / 1000) {
    if (auto rc = curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(secs * 1000)); rc != CURLE_OK)
      return fail(rc);
  } else if (secs <= std::numeric_limits<int>::max()) {
    if (auto rc = curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(secs)); rc != CURLE_OK) return fail(rc);
  } else {
    return fail(CURLE_BAD_FUNCTION_ARGUMENT);
  }
  set_transfer_limits(e, timeout);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The test-only authority file; otherwise the bundle libcurl was built with.
  static const char* default_ca = curl_version_info(CURLVERSION_NOW)->cainfo;
  const auto ca = test_ca_file();
  curl_easy_setopt(e, CURLOPT_CAINFO, ca ? ca->c_str() : default_ca);

  Transfer t(e, callback, resume_from, Transfer::Mode::LengthsFromHeaders, cancel);
  const CURLcode rc = curl_easy_perform(e);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);  // errbuf ends with this call
  if (rc != CURLE_OK) {
    if (t.slot) return std::unexpected(std::move(*t.slot));
    // libcurl refuses a whole file sent to a request for its rest: reported
    // as the status the server gave, the same as the HTTP client reports it.
    if (rc == CURLE_RANGE_ERROR && resume_from > 0) {
      long code = 0;
      if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
        return std::unexpected(Error::from(DownloadError(download_error::HttpStatus{static_cast<std::uint32_t>(code)})));
    }
    if (rc == CURLE_FILE_COULDNT_READ_FILE)
      return std::unexpected(Error::from(curl_error(rc, errbuf)).context(DownloadError(download_error::FileNotFound{})));
    return std::unexpected(Error::from(curl_error(rc, errbuf)).context("error during download"));
  }
  long code = 0;
  if (auto r = curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code); r != CURLE_OK) return fail(r);
  const bool ok = code == 0 || code == 206 || (resume_from == 0 && code >= 200 && code <= 299);
  if (!ok) return std::unexpected(Error::from(DownloadError(download_error::HttpStatus{static_cast<std::uint32_t>(code)})));
  return {};
}

}  // namespace morvel::download::detail
