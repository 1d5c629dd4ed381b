#pragma once
// The download back ends: one transfer of one URL from a resume offset,
// reported as events in file order. A back end never touches the target file;
// writing, hashing and progress happen in the caller's callback.
//
// Two back ends, both on libcurl:
// - the HTTP client (default): our own proxy lookup from the environment,
//   redirects followed, HTTP/2 offered through ALPN, no connection reused,
//   a read timeout, "file:" addresses read in-process; in two TLS flavours;
// - the curl back end: libcurl's easy interface with its own defaults, one
//   handle per thread, chosen only through MORVEL_USE_CURL.
// TLS certificates are always verified; nothing turns that off.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "download/url.hpp"
#include "errors/error.hpp"
#include "utils/cancel.hpp"

namespace morvel::download {

namespace ev {
struct ResumingPartialDownload {};
// The full size: the announced length plus the resume offset.
struct ContentLengthReceived { std::uint64_t length; };
// The next bytes of the file, borrowed for the call only.
struct DataReceived { std::span<const std::byte> data; };
}  // namespace ev
using DownloadEvent = std::variant<ev::ResumingPartialDownload, ev::ContentLengthReceived, ev::DataReceived>;

// An error returned by the callback stops the transfer and becomes its result.
using EventCallback = std::function<Result<void>(const DownloadEvent&)>;

enum class TlsFlavor { BuiltinTls, NativeTls };

struct DownloadBackend {
  enum class Kind { Curl, HttpClient };
  Kind kind = Kind::HttpClient;
  TlsFlavor tls = TlsFlavor::BuiltinTls;  // for HttpClient

  static DownloadBackend curl() { return {Kind::Curl, TlsFlavor::BuiltinTls}; }
  static DownloadBackend http_client(TlsFlavor tls) { return {Kind::HttpClient, tls}; }
  bool operator==(const DownloadBackend&) const = default;
};

// The word naming the HTTP-client back end in log lines and user agents, and
// the name of its native TLS flavour.
inline constexpr std::string_view HTTP_CLIENT_NAME = "libcurl-client";
inline constexpr std::string_view NATIVE_TLS_NAME = "native-tls";

// Runs one transfer. `timeout`: the connect timeout and the window of the
// low-speed floor on both back ends (a transfer that receives fewer than ten
// bytes a second for that long fails as timed out). Both follow at most 10
// redirects. Once `cancel` is requested the transfer stops within about a
// second, data flowing or not, and fails with its error.
Result<void> download_with_backend(DownloadBackend backend, const Url& url, std::uint64_t resume_from,
                                   const EventCallback& callback, std::chrono::seconds timeout,
                                   const utils::Cancel* cancel = nullptr);

// Test-only: a PEM file of certificate authorities that replaces the system's
// bundle for both back ends, so tests can serve TLS with an authority made at
// test time. It adds no way to skip verification. Never set it otherwise.
inline constexpr std::string_view TEST_CA_FILE_VAR = "MORVEL_TEST_ONLY_CA_FILE";

}  // namespace morvel::download
