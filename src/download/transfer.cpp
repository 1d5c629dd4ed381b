#include "download/transfer.hpp"

#include "errors/parse_int.hpp"

namespace morvel::download::detail {

namespace {

std::size_t on_write(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * nmemb;
  if (t->mode == Transfer::Mode::StatusBeforeData && !t->status_checked && !t->check_status_and_length()) return 0;
  auto r = (*t->callback)(ev::DataReceived{std::as_bytes(std::span(ptr, n))});
  if (!r) {
    t->slot = std::move(r).error();
    return 0;  // libcurl aborts the transfer
  }
  return n;
}

// The blank line that ends a response head.
bool ends_head(std::string_view line) { return line == "\r\n" || line == "\n"; }

// Whether the head that just ended is the answer whose status counts:
// interim answers (1xx) and redirects (3xx, followed by libcurl or judged
// when the transfer ends) are not.
bool is_final_head(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return code >= 200 && !(code >= 300 && code <= 399);
}

std::size_t on_header(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * nmemb;
  if (t->mode == Transfer::Mode::StatusBeforeData) {
    // Judged as soon as the head is complete: an error status is the result
    // at once, whatever its body does afterwards (stalls, is cut, is huge).
    if (!t->status_checked && ends_head(std::string_view(ptr, n)) && is_final_head(t->handle) &&
        !t->check_status_and_length())
      return 0;
    return n;
  }
  if (auto len = parse_content_length_line(std::string_view(ptr, n))) {
    auto r = (*t->callback)(ev::ContentLengthReceived{*len + t->resume_from});
    if (!r) {
      t->slot = std::move(r).error();
      return 0;
    }
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (auto r = t->cancel->check(); !r) {
    t->slot = std::move(r).error();
    return 1;  // libcurl aborts the transfer
  }
  return 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Transfer::Transfer(CURL* h, const EventCallback& cb, std::uint64_t resume, Mode m, const utils::Cancel* c)
    : handle(h), callback(&cb), resume_from(resume), mode(m), cancel(c) {
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  // Reset too: the curl back end reuses one handle per thread.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, cancel ? 0L : 1L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, cancel ? &on_progress : nullptr);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
}

bool Transfer::check_status_and_length() {
  status_checked = true;
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  const bool ok = resume_from == 0 ? (code >= 200 && code <= 299) : code == 206;
  if (!ok) {
    slot = Error::from(DownloadError(download_error::HttpStatus{static_cast<std::uint32_t>(code)}));
    return false;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    auto r = (*callback)(ev::ContentLengthReceived{static_cast<std::uint64_t>(length) + resume_from});
    if (!r) {
      slot = std::move(r).error();
      return false;
    }
  }
  return true;
}

std::optional<std::uint64_t> parse_content_length_line(std::string_view line) {
  static constexpr std::string_view NAME = "content-length: ";
  if (line.size() < NAME.size()) return std::nullopt;
  for (std::size_t i = 0; i < NAME.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != NAME[i]) return std::nullopt;
  }
  // Header lines are text; a line with bytes that are not UTF-8 is ignored.
  for (unsigned char c : line)
    if (c >= 0x80) return std::nullopt;
  std::string_view value = line.substr(NAME.size());
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  auto n = parse_unsigned(value);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace morvel::download::detail
