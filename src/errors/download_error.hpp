#pragma once
// DownloadError: the failure of one download. The HTTP-client and libcurl
// variants carry the wrapped error's own message, which is also theirs.

#include <cstdint>
#include <string>
#include <variant>

#include "errors/error.hpp"

namespace morvel {

namespace dl {
struct HttpStatus { std::uint32_t code; };
struct FileNotFound {};
struct Message { std::string text; };
struct IoError { morvel::IoError error; };
struct HttpClient { std::string message; };
struct CurlError { int code = 0; std::string description; };
}  // namespace dl

struct DownloadError {
  using Kind = std::variant<dl::HttpStatus, dl::FileNotFound, dl::Message, dl::IoError, dl::HttpClient,
                            dl::CurlError>;
  Kind kind;

  template <class V>
    requires std::is_constructible_v<Kind, V>
  DownloadError(V v) : kind(std::move(v)) {}

  template <class V>
  const V* as() const { return std::get_if<V>(&kind); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(kind); }

  std::string message() const;
  std::string debug() const;
};

}  // namespace morvel
