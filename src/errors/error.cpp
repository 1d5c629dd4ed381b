/*
 * Implements IoError's text forms and the Error chain. Every Error built here owns one shared Impl
 * whose frame vector starts with the outermost message. context builds a new Impl with the new
 * frame in front, except when an rvalue handle is the sole owner. The display methods read the
 * frames front to back, while debug walks outward from the innermost recognisable frame.
 * Backtraces are captured only while set_backtrace_capture has enabled them, and a context keeps
 * the backtrace of the error beneath it.
 */
#include "errors/error.hpp"

#include <fmt/format.h>

#include "errors/text.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <mutex>

namespace morvel {

// Reads errno at the moment of the call, so it must come straight after the failing call, before
// anything else that may set errno.
IoError IoError::last() { return from_errno(errno); }

// Generic and system categories are taken as errno values; any other category keeps only its
// message text, with code 0.
IoError IoError::from(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return from_errno(ec.value());
  return other(ec.message());
}

std::string IoError::message() const {
  // Code 0 marks a custom error, so its own text is the whole message; otherwise, for example,
  // code 2 gives the strerror text followed by "(os error 2)".
  if (code == 0) return text;
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::string_view IoError::kind() const {
  // EACCES and EPERM both map to PermissionDenied; any errno not listed is Uncategorized, and code
  // 0 is Other, the kind debug shows for custom errors.
  switch (code) {
    case 0: return "Other";
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EPIPE: return "BrokenPipe";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case ETIMEDOUT: return "TimedOut";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EXDEV: return "CrossesDevices";
    case EWOULDBLOCK: return "WouldBlock";
    default: return "Uncategorized";
  }
}

std::string IoError::debug() const {
  if (code == 0) return fmt::format("Custom {{ kind: Other, error: \"{}\" }}", text);
  return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", code, kind(), std::strerror(code));
}

namespace detail {

namespace {
// Off by default; relaxed ordering is enough because the flag guards no other data.
std::atomic<bool> g_capture_backtraces{false};
}  // namespace

std::optional<std::string> capture_backtrace_if_enabled() {
  if (!g_capture_backtraces.load(std::memory_order_relaxed)) return std::nullopt;
  // At most 64 frames are recorded.
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out = "stack backtrace:";
  for (int i = 0; i < n; ++i) {
    // Each frame is numbered right-aligned in four columns; if backtrace_symbols returned null,
    // every frame shows "<unknown>".
    out += fmt::format("\n{:>4}: {}", i, symbols ? symbols[i] : "<unknown>");
  }
  // backtrace_symbols returns one malloc'd block, so a single free releases all the strings.
  std::free(symbols);
  return out;
}

}  // namespace detail

void set_backtrace_capture(bool enabled) { detail::g_capture_backtraces.store(enabled, std::memory_order_relaxed); }

Error Error::msg(std::string text) {
  Error e;
  e.m_impl = std::make_shared<Impl>();
  // The frame carries no payload, so find<T>() never matches a plain message.
  e.m_impl->frames.push_back(detail::Frame{std::move(text), {}, nullptr, typeid(void)});
  e.m_impl->backtrace = detail::capture_backtrace_if_enabled();
  return e;
}

Error Error::context(std::string text) const& {
  Error e;
  e.m_impl = std::make_shared<Impl>();
  // Copies every frame into a new Impl, so other handles that share the old frames never see the
  // new context.
  e.m_impl->frames.reserve(m_impl->frames.size() + 1);
  e.m_impl->frames.push_back(detail::Frame{std::move(text), {}, nullptr, typeid(void)});
  e.m_impl->frames.insert(e.m_impl->frames.end(), m_impl->frames.begin(), m_impl->frames.end());
  // The backtrace is the inner error's, not one taken here.
  e.m_impl->backtrace = m_impl->backtrace;
  return e;
}

Error Error::context(std::string text) && {
  // The frame is inserted in place only when this handle alone owns the Impl, so no copy of the
  // error sees the change; otherwise the copying overload builds a new head.
  if (m_impl.use_count() == 1) {
    m_impl->frames.insert(m_impl->frames.begin(), detail::Frame{std::move(text), {}, nullptr, typeid(void)});
    return std::move(*this);
  }
  return static_cast<const Error&>(*this).context(std::move(text));
}

// Every Error made by from, msg or context holds at least one frame, so front() has an element.
const std::string& Error::message() const { return m_impl->frames.front().message; }

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out;
  out.reserve(m_impl->frames.size());
  for (const auto& f : m_impl->frames) out.push_back(f.message);
  return out;
}

// Source frames taken from a typed error are counted as causes too.
std::size_t Error::cause_count() const { return m_impl->frames.size() - 1; }

const std::optional<std::string>& Error::backtrace() const { return m_impl->backtrace; }

// Example: frames "a", "b", "c" give "a: b: c".
std::string Error::to_alternate_string() const {
  std::string out = m_impl->frames.front().message;
  for (std::size_t i = 1; i < m_impl->frames.size(); ++i) {
    out += ": ";
    out += m_impl->frames[i].message;
  }
  return out;
}

// Writes `text` with every line after a line break indented by `indent`.
static void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  // Example: "x\ny" with indent "    " becomes "x\n    y"; text before the first break is not
  // indented.
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
}

std::string Error::debug() const {
  const auto& frames = m_impl->frames;
  // A typed error's frame shows its own debug text when it has one; any other frame shows its
  // message quoted.
  auto frame_debug = [](const detail::Frame& f) { return f.debug.empty() ? text::debug_quote(f.message) : f.debug; };
  // The innermost frame that is not a typed error's own source message (those
  // are part of that error's debug text already).
  std::size_t cause = frames.size() - 1;
  while (cause > 0 && frames[cause].source) --cause;
  std::string out = frame_debug(frames[cause]);
  // Wraps outward from the chosen cause. Example: with frames [context "ctx", typed T, source
  // line], cause stops at T, giving Error { context: "ctx" quoted, source: T's debug text }.
  for (std::size_t i = cause; i-- > 0;)
    out = fmt::format("Error {{ context: {}, source: {} }}", frame_debug(frames[i]), out);
  return out;
}

std::string Error::to_debug_string() const {
  const auto& frames = m_impl->frames;
  std::string out = frames.front().message;
  // A single cause goes on its own line, indented four spaces. Several causes are each numbered
  // from 0, right-aligned in five columns, with continuation lines indented to start after the
  // number.
  if (frames.size() > 1) {
    out += "\n\nCaused by:";
    if (frames.size() == 2) {
      out += "\n    ";
      append_indented(out, frames[1].message, "    ");
    } else {
      for (std::size_t i = 1; i < frames.size(); ++i) {
        out += fmt::format("\n{:>5}: ", i - 1);
        append_indented(out, frames[i].message, "       ");
      }
    }
  }
  if (m_impl->backtrace) {
    // Trailing whitespace is trimmed. A captured backtrace's own header is capitalised in place,
    // while a text without that header has a capitalised one put before it.
    std::string bt = *m_impl->backtrace;
    while (!bt.empty() && std::isspace(static_cast<unsigned char>(bt.back()))) bt.pop_back();
    out += "\n\n";
    if (bt.starts_with("stack backtrace:")) {
      bt[0] = 'S';
    } else {
      out += "Stack backtrace:\n";
    }
    out += bt;
  }
  return out;
}

}  // namespace morvel
