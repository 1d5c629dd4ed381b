#pragma once
// DownloadError: the failure of one download. The HTTP-client and libcurl
// variants carry the wrapped error's own message, which is also theirs.

#include <cstdint>
#include <string>
#include <variant>

#include "errors/error.hpp"
#include "errors/variant_error.hpp"

namespace morvel {

namespace download_error {
struct HttpStatus { std::uint32_t code; };
struct FileNotFound {};
struct Message { std::string text; };
struct IoError { morvel::IoError error; };
// The HTTP client's error; `timeout` and `connect` say whether nothing was
// received in time, or no connection could be made (a partial file stays then).
struct HttpClient {
  std::string message;
  bool timeout = false;
  bool connect = false;
};
struct CurlError { int code = 0; std::string description; };
}  // namespace download_error

struct DownloadError : VariantError<download_error::HttpStatus, download_error::FileNotFound, download_error::Message, download_error::IoError, download_error::HttpClient,
                            download_error::CurlError> {
  using VariantError::VariantError;

  std::string message() const;
  std::string debug() const;
};

}  // namespace morvel
