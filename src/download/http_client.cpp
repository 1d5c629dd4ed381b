// The HTTP-client back end on libcurl. libcurl here is configured as a client
// of our own, not left to its defaults: the proxy comes from our lookup (its
// own reading of the proxy variables is switched off by always setting
// CURLOPT_PROXY), only http and https are spoken (also after redirects,
// at most 10), no connection is kept for reuse, no compressed encoding is
// asked for, and a transfer that receives fewer than a few bytes a second
// over the timeout fails.
// The built-in TLS flavour asks for TLS 1.2 or newer and offers HTTP/2 then
// HTTP/1.1 through ALPN; the native flavour keeps libcurl's TLS defaults.
#include "download/http_client.hpp"

#include <mutex>
#include <optional>

#include "download/file_url.hpp"
#include "download/proxy.hpp"
#include "download/transfer.hpp"
#include "log/log.hpp"

#ifndef MORVEL_VERSION_TEXT
#error "MORVEL_VERSION_TEXT must be defined by the build"
#endif

namespace morvel::download::detail {

namespace {

constexpr std::string_view HTTP_CLIENT_TARGET = "morvel::download";

struct Cell {
  std::mutex mutex;
  std::optional<ClientConfig> client;
};
Cell& cell(TlsFlavor tls) {
  static Cell cells[2];
  return cells[tls == TlsFlavor::BuiltinTls ? 0 : 1];
}

Result<ClientConfig> build_client(TlsFlavor tls, std::chrono::seconds timeout) {
  ClientConfig c;
  c.tls = tls;
  c.timeout = timeout;
  c.user_agent = tls == TlsFlavor::BuiltinTls
                     ? fmt::format("morvel/{} ({}; zarnls)", MORVEL_VERSION_TEXT, HTTP_CLIENT_NAME)
                     : fmt::format("morvel/{} ({}; openssl)", MORVEL_VERSION_TEXT, HTTP_CLIENT_NAME);
  c.ca_file = test_ca_file();
  if (tls == TlsFlavor::BuiltinTls && c.ca_file) {
    // The verifier's trust anchors must be readable, or every TLS
    // connection would fail later with a less helpful text.
    if (std::FILE* f = std::fopen(c.ca_file->c_str(), "rbe")) std::fclose(f);
    else
      return std::unexpected(Error::from(DownloadError(download_error::Message{fmt::format(
          "failed to initialize platform verifier: cannot read {}: {}", *c.ca_file, IoError::last().message())})));
  }
  return c;
}

}  // namespace

Result<ClientConfig> client_for(TlsFlavor tls, std::chrono::seconds timeout) {
  auto& c = cell(tls);
  std::lock_guard lock(c.mutex);
  if (!c.client) {
    TRY_ASSIGN(auto built, build_client(tls, timeout));
    c.client = std::move(built);
  }
  return *c.client;
}

void reset_clients_for_test() {
  for (auto tls : {TlsFlavor::BuiltinTls, TlsFlavor::NativeTls}) {
    std::lock_guard lock(cell(tls).mutex);
    cell(tls).client.reset();
  }
}

Result<void> http_client_download(const ClientConfig& client, const Url& url, std::uint64_t resume_from,
                                  const EventCallback& callback, const utils::Cancel* cancel) {
  if (url.scheme() == "file") return read_file_url(url, resume_from, callback, cancel);

  curl_global();
  EasyHandle h(curl_easy_init());
  if (!h) return std::unexpected(Error::from(DownloadError(download_error::HttpClient{"could not create an HTTP handle"})));
  CURL* e = h.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, url.as_str().c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, client.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  const long secs = static_cast<long>(std::min<std::chrono::seconds::rep>(client.timeout.count(), 1L << 30));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, secs);
  set_transfer_limits(e, client.timeout);
  if (client.tls == TlsFlavor::BuiltinTls) {
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  if (client.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, client.ca_file->c_str());
  const auto proxy = proxy_for(url, &os_env);
  // An empty proxy text means a direct connection, whatever the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->as_str().c_str() : "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");  // the lookup above has applied no_proxy
  // The proxy's answer to CONNECT is not the server's: its head must not be
  // judged as the response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (proxy) log::event(log::Level::Trace, HTTP_CLIENT_TARGET, "using proxy", {{"proxy", proxy->redacted()}});

  struct curl_slist* headers = nullptr;
  struct SlistFree {
    curl_slist*& list;
    ~SlistFree() { curl_slist_free_all(list); }
  } free_headers{headers};
  if (resume_from > 0) {
    const std::string range = fmt::format("Range: bytes={}-", resume_from);
    headers = curl_slist_append(headers, range.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  }

  Transfer t(e, callback, resume_from, Transfer::Mode::StatusBeforeData, cancel);
  const CURLcode rc = curl_easy_perform(e);
  if (rc != CURLE_OK) {
    if (t.slot) return std::unexpected(std::move(*t.slot));
    download_error::HttpClient err{curl_error(rc, errbuf).message()};
    err.timeout = rc == CURLE_OPERATION_TIMEDOUT;
    err.connect = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY;
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    Error error = Error::from(DownloadError(std::move(err)));
    // No response head: the request itself failed.
    if (code == 0 || code / 100 == 3) return std::unexpected(std::move(error).context("error downloading file"));
    return std::unexpected(std::move(error));
  }
  // A response without a body never reached the write callback.
  if (!t.status_checked && !t.check_status_and_length()) return std::unexpected(std::move(*t.slot));
  return {};
}

}  // namespace morvel::download::detail
