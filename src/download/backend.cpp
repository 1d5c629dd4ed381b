/*
 * Sends one transfer to the chosen back end; the TLS flavour matters only on the HTTP-client path.
 */
#include "download/backend.hpp"

#include "download/curl_backend.hpp"
#include "download/http_client.hpp"

namespace morvel::download {

Result<void> download_with_backend(DownloadBackend backend, const Url& url, std::uint64_t resume_from,
                                   const EventCallback& callback, std::chrono::seconds timeout,
                                   const utils::Cancel* cancel) {
  if (backend.kind == DownloadBackend::Kind::Curl) return detail::curl_download(url, resume_from, callback, timeout, cancel);
  // A failure to build the client is returned before any request is made; the timeout goes into
  // the client, not the download call.
  TRY_ASSIGN(auto client, detail::client_for(backend.tls, timeout));
  return detail::http_client_download(client, url, resume_from, callback, cancel);
}

}  // namespace morvel::download
