#pragma once
// One libcurl transfer driven into an event callback: the write and header
// callbacks and the error slot they share. Used by both back ends, which
// differ in the options they set and in how they judge the status.

#include <cstdint>
#include <optional>

#include "download/backend.hpp"
#include "download/curl_common.hpp"

namespace morvel::download::detail {

struct Transfer {
  enum class Mode {
    // HTTP-client back end: the status is judged, and the announced length
    // sent, when the final response head has arrived (or, at the latest,
    // before the first body byte is passed on).
    StatusBeforeData,
    // Curl back end: every "content-length:" header line sends a length.
    LengthsFromHeaders,
  };
  // Installs the write and header callbacks on the handle, and with a
  // `cancel` the progress callback that stops the transfer once it is
  // requested (libcurl calls it at least once a second, also while nothing
  // arrives).
  Transfer(CURL* handle, const EventCallback& callback, std::uint64_t resume_from, Mode mode,
           const utils::Cancel* cancel);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* handle;
  const EventCallback* callback;
  std::uint64_t resume_from;
  Mode mode;
  const utils::Cancel* cancel;
  bool status_checked = false;
  // An error raised inside a callback; it is the transfer's result.
  std::optional<Error> slot;

  // HTTP-client status rule, then the announced length. Sets `slot` on
  // failure and returns false.
  bool check_status_and_length();
};

// The value of a "content-length:" header line (any letter case, at least
// one blank after the colon kept as libcurl gives it), when it is one.
std::optional<std::uint64_t> parse_content_length_line(std::string_view line);

}  // namespace morvel::download::detail
