/*
 * Parses the head of an HTTP/1.x request and the chunk-size lines of a chunked body. head_length
 * must run first: it finds where the head ends in the buffered bytes, and parse_request_head
 * relies on that end being an empty line. parse_request_head splits the request line, passes each
 * header line to add_field, which gathers a Fields record, and then chooses the body framing, host
 * and keep-alive from it. Any doubt about where the request ends is refused with a HeadError.
 */
#include "platform/http_head.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace morvel::platform::http {

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty name is not a token, so a line such as ":value" is refused.
bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Tab counts as a control character here, so callers that allow tabs must exempt them.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line of `rest` without its line end; `rest` moves past it.
std::string_view next_line(std::string_view& rest) {
  auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  // With no newline the whole rest is the line and rest becomes empty; "Host: a\r\nX" yields
  // "Host: a" and leaves "X".
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Calls `f` with each element of a comma-separated field value, trimmed.
template <class F>
void for_each_element(std::string_view value, F f) {
  while (!value.empty()) {
    auto comma = value.find(',');
    // Empty elements are skipped: "a,,b" calls f with "a" and then "b".
    if (auto element = trim(value.substr(0, comma)); !element.empty()) f(element);
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
  }
}

HeadError malformed(std::string why) { return HeadError{400, std::move(why)}; }

// Everything past the request line.
struct Fields {
  std::optional<std::string> host;
  std::optional<std::uint64_t> content_length;
  // Only the final coding decides the framing: "gzip, chunked" keeps "chunked".
  std::string last_coding;  // the final transfer coding, when there is one
  bool has_coding = false;
  bool close = false;
  bool expect_continue = false;
};

std::expected<void, HeadError> add_field(Fields& fields, std::string_view line) {
  // line is never empty here, because the caller's loop stops at the empty line.
  if (line.front() == ' ' || line.front() == '\t') return std::unexpected(malformed("folded header line"));
  auto colon = line.find(':');
  // The name must be a token, so "Host : x" is refused: a space is not a token character.
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
    return std::unexpected(malformed("malformed header line"));
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (std::any_of(value.begin(), value.end(), [](char c) { return c != '\t' && is_control(c); }))
    return std::unexpected(malformed("control character in a header field"));

  if (equals_ignoring_case(name, "host")) {
    // A repeated Host is refused even when both values are equal.
    if (fields.host) return std::unexpected(malformed("more than one Host field"));
    fields.host = std::string(value);
  } else if (equals_ignoring_case(name, "content-length")) {
    std::uint64_t n = 0;
    // Signs and values too large for 64 bits fail from_chars and are refused below.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size())
      return std::unexpected(malformed("malformed Content-Length"));
    // Repeats of the same value are accepted; "5" followed by "6" is refused.
    if (fields.content_length && *fields.content_length != n)
      return std::unexpected(malformed("conflicting Content-Length fields"));
    fields.content_length = n;
  } else if (equals_ignoring_case(name, "transfer-encoding")) {
    fields.has_coding = true;
    for_each_element(value, [&](std::string_view coding) { fields.last_coding = std::string(coding); });
  } else if (equals_ignoring_case(name, "connection")) {
    for_each_element(value, [&](std::string_view option) { fields.close |= equals_ignoring_case(option, "close"); });
  } else if (equals_ignoring_case(name, "expect")) {
    // A later Expect field replaces an earlier one.
    fields.expect_continue = equals_ignoring_case(value, "100-continue");
  }
  return {};
}

}  // namespace

std::optional<std::size_t> head_length(std::string_view data) {
  std::string_view rest = data;
  bool request_line_seen = false;
  while (!rest.empty()) {
    // A final line without its newline is incomplete, so no length is given until more data
    // arrives.
    if (rest.find('\n') == std::string_view::npos) return std::nullopt;
    const bool empty = next_line(rest).empty();
    // Empty lines before the request line are counted but do not end the head: "\r\nGET /
    // HTTP/1.1\r\n\r\n" gives 2 + 16 + 2 = 20.
    if (empty && request_line_seen) return data.size() - rest.size();
    request_line_seen |= !empty;
  }
  return std::nullopt;
}

std::expected<RequestHead, HeadError> parse_request_head(std::string_view head) {
  std::string_view rest = head;
  std::string_view line;
  // Skips the leading empty lines that head_length counted.
  do line = next_line(rest);
  while (line.empty() && !rest.empty());

  // method SP target SP HTTP/d.d
  RequestHead out;
  auto first_space = line.find(' ');
  auto last_space = line.rfind(' ');
  // The line needs at least two spaces; a single one means first_space equals last_space.
  if (first_space == std::string_view::npos || first_space == last_space) return std::unexpected(malformed("malformed request line"));
  const std::string_view method = line.substr(0, first_space);
  // Everything between the first and last spaces is the target, so "GET /a b HTTP/1.1" yields "/a
  // b", which the space check below refuses.
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  if (!is_token(method) || target.empty() ||
      std::any_of(target.begin(), target.end(), [](char c) { return c == ' ' || is_control(c); }))
    return std::unexpected(malformed("malformed request line"));
  const bool version_form = version.size() == 8 && version.starts_with("HTTP/") && version[5] >= '0' &&
                            version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
  if (!version_form) return std::unexpected(malformed("malformed request line"));
  // A well-formed version with a major digit other than 1 is answered 505, not 400; "HTTP/2.0"
  // gives 505.
  if (version[5] != '1') return std::unexpected(HeadError{505, fmt::format("unsupported HTTP version {}", version.substr(5))});
  out.method = std::string(method);
  out.target = std::string(target);
  // A target in absolute form ("http://host:port/path?query") names its
  // host itself, which stands in place of any Host field; what follows the
  // host is the target as a path.
  std::optional<std::string> target_host;
  if (const auto scheme_end = target.find("://");
      scheme_end != std::string_view::npos && equals_ignoring_case(target.substr(0, scheme_end), "http")) {
    const std::string_view authority_on = target.substr(scheme_end + 3);
    const auto path_start = authority_on.find_first_of("/?");
    target_host = std::string(authority_on.substr(0, path_start));
    const std::string_view path =
        path_start == std::string_view::npos ? std::string_view() : authority_on.substr(path_start);
    out.target = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  }

  Fields fields;
  // The loop ends at the empty line, or at the end of the text, where next_line returns empty.
  while (!(line = next_line(rest)).empty())
    if (auto added = add_field(fields, line); !added) return std::unexpected(added.error());

  if (fields.has_coding) {
    if (fields.content_length) return std::unexpected(malformed("both Content-Length and Transfer-Encoding"));
    if (!equals_ignoring_case(fields.last_coding, "chunked")) return std::unexpected(malformed("unsupported transfer coding"));
    out.framing = BodyFraming::Chunked;
  } else if (fields.content_length && *fields.content_length > 0) {
    out.framing = BodyFraming::Length;
    out.content_length = *fields.content_length;
  }
  out.host = target_host ? std::move(target_host) : std::move(fields.host);
  // An HTTP/1.0 client is answered and the connection closed: it would have
  // to ask to keep it, and few do.
  out.keep_alive = version[7] != '0' && !fields.close;
  // Without a body there is nothing to wait for, so no 100 Continue is sent.
  out.expect_continue = fields.expect_continue && out.framing != BodyFraming::None;
  return out;
}

std::optional<std::uint64_t> parse_chunk_size(std::string_view line) {
  // Extensions are cut at ';' before trimming: "1A;x=y" gives 26.
  line = trim(line.substr(0, line.find(';')));
  std::uint64_t n = 0;
  // Hex digits in either case are read; a size that overflows 64 bits is refused.
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n, 16);
  if (line.empty() || ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return n;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // Any other status gets this generic phrase.
    default: return "Status";
  }
}

}  // namespace morvel::platform::http
