#pragma once
// The head of an HTTP/1.x request (request line and header fields) as the
// loopback server reads it, and the framing of what follows it.
//
// Only what the server needs is kept: the method and target as they arrived
// (of a target in absolute form, its path), the host the request names, how
// long the body is, and whether the connection stays open. Anything that
// could make two parties disagree on where a request ends (a malformed
// length, both a length and a transfer coding, folded header lines, white
// space before a colon) is refused rather than guessed at.
// Lines may end in CR LF or a bare LF.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::platform::http {

enum class BodyFraming { None, Length, Chunked };

struct RequestHead {
  std::string method;               // any token, in the case it arrived in
  std::string target;               // nothing decoded; an absolute form's path and query only
  std::optional<std::string> host;  // an absolute form's host, else the Host field when there is one
  BodyFraming framing = BodyFraming::None;
  std::uint64_t content_length = 0;  // with BodyFraming::Length
  bool keep_alive = true;            // false: close after answering
  bool expect_continue = false;      // the client waits for "100 Continue" before its body
};

// Why a head was refused: the status to answer with, and what to report.
struct HeadError {
  int status;
  std::string why;
};

// The length of the head at the start of `data` (empty lines before the
// request line included), through the empty line that ends it; none while
// that line has not arrived.
std::optional<std::size_t> head_length(std::string_view data);

// Parses a whole head as `head_length` delimits it.
std::expected<RequestHead, HeadError> parse_request_head(std::string_view head);

// The size on a chunk-size line of a chunked body (hex, extensions after
// ';' ignored), without its line end; none when it is not one.
std::optional<std::uint64_t> parse_chunk_size(std::string_view line);

// Whether two texts are equal but for the case of ASCII letters: header
// names, and host names.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// The reason phrase of the statuses the server sends.
std::string_view reason_phrase(int status);

}  // namespace morvel::platform::http
