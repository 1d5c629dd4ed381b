#pragma once
// The general error value and the `Result<T>` every fallible operation returns.
//
// An `Error` is a chain of frames: the first frame is the outermost message
// (a context, or the error itself), each following frame its cause. A frame
// made from a typed error keeps that error, so callers can recognise it later
// with `find<T>()`; frames that only come from a typed error's own source are
// kept for display and are not recognisable.
//
// The handle is one pointer wide; the frames and an optional backtrace live in
// one shared allocation. Errors are values: copying shares the frames, which
// are never changed after construction (adding a context builds a new head).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace morvel {

// An operating-system I/O error: an errno value, or a text of its own for
// failures that carry no code (an unexpected end of a file, a bad header...).
struct IoError {
  int code = 0;          // errno value, 0 when the error has no OS code
  std::string text;      // used when `code` is 0

  static IoError from_errno(int e) { return IoError{e, {}}; }
  static IoError last();  // from the current errno
  static IoError other(std::string text) { return IoError{0, std::move(text)}; }
  static IoError from(const std::error_code& ec);

  // "No such file or directory (os error 2)", or `text`.
  std::string message() const;
  // `Os { code: 2, kind: NotFound, message: "No such file or directory" }`
  // or `Custom { kind: Other, error: "text" }`.
  std::string debug() const;
  // The error kind name (NotFound, PermissionDenied, AlreadyExists, ...).
  std::string_view kind() const;
  bool is_not_found() const { return code == ENOENT; }
};

class Error;

namespace detail {
struct Frame {
  std::string message;
  std::string debug;                     // derived debug text of a typed error
  std::shared_ptr<const void> payload;   // the typed error, when recognisable
  std::type_index type = typeid(void);
  bool source = false;                   // a message of the typed error above it
};

template <class T>
concept HasDebug = requires(const T& t) {
  { t.debug() } -> std::convertible_to<std::string>;
};
// A typed error may expose the messages of its own cause chain (for example
// the I/O error inside a rename failure); they become unrecognisable frames.
template <class T>
concept HasSourceMessages = requires(const T& t) {
  { t.source_messages() } -> std::convertible_to<std::vector<std::string>>;
};

std::optional<std::string> capture_backtrace_if_enabled();
}  // namespace detail

// A typed error is any copyable type with `std::string message() const`.
template <class T>
concept TypedError = requires(const T& t) {
  { t.message() } -> std::convertible_to<std::string>;
} && std::is_copy_constructible_v<T> && !std::is_same_v<std::remove_cvref_t<T>, Error>;

class Error {
 public:
  // From a typed error: moved in whole, stays recognisable; captures a
  // backtrace when backtraces are enabled.
  template <TypedError T>
  static Error from(T typed) {
    Error e;
    e.m_impl = std::make_shared<Impl>();
    e.m_impl->frames.push_back(make_frame(std::move(typed)));
    append_sources(e.m_impl->frames, *static_cast<const T*>(e.m_impl->frames.back().payload.get()));
    e.m_impl->backtrace = detail::capture_backtrace_if_enabled();
    return e;
  }
  // From a fixed or formatted text; no source.
  static Error msg(std::string text);
  template <class... A>
  static Error fmt(fmt::format_string<A...> f, A&&... args) {
    return msg(fmt::format(f, std::forward<A>(args)...));
  }

  // A context above this error; keeps this error's backtrace.
  Error context(std::string text) const&;
  Error context(std::string text) &&;
  template <TypedError T>
  Error context(T typed) const {
    Error e;
    e.m_impl = std::make_shared<Impl>();
    e.m_impl->frames.push_back(make_frame(std::move(typed)));
    e.m_impl->frames.insert(e.m_impl->frames.end(), m_impl->frames.begin(), m_impl->frames.end());
    e.m_impl->backtrace = m_impl->backtrace;
    return e;
  }
  // A context above a typed error (captures a backtrace, as `from` does).
  template <TypedError Ctx, TypedError T>
  static Error with_context(Ctx ctx, T inner) {
    return Error::from(std::move(inner)).context(std::move(ctx));
  }

  // The first message alone.
  const std::string& message() const;
  // All messages, the first first.
  std::vector<std::string> chain() const;
  // The number of causes below the first message.
  std::size_t cause_count() const;
  const std::optional<std::string>& backtrace() const;

  // Whether the value holds a typed error of type T: as its object, as a
  // context, or innermost below contexts; not when only a typed error's source.
  template <class T>
  const T* find() const {
    for (const auto& f : m_impl->frames)
      if (f.payload && f.type == typeid(T)) return static_cast<const T*>(f.payload.get());
    return nullptr;
  }
  template <class T>
  bool is() const { return find<T>() != nullptr; }

  // Plain form: the first message.
  std::string to_string() const { return message(); }
  // Alternate form: the messages joined by ": ".
  std::string to_alternate_string() const;
  // Debug form: message, "Caused by:" list, backtrace.
  std::string to_debug_string() const;
  // Derived debug text, as records show an error they hold: each context as
  // `Error { context: ..., source: ... }` around the cause's own debug text
  // (a plain message quoted).
  std::string debug() const;

 private:
  struct Impl {
    std::vector<detail::Frame> frames;
    std::optional<std::string> backtrace;
  };
  template <TypedError T>
  static detail::Frame make_frame(T typed) {
    detail::Frame f;
    f.message = typed.message();
    if constexpr (detail::HasDebug<T>) f.debug = typed.debug();
    f.type = typeid(T);
    f.payload = std::make_shared<const T>(std::move(typed));
    return f;
  }
  template <TypedError T>
  static void append_sources(std::vector<detail::Frame>& frames, const T& t) {
    if constexpr (detail::HasSourceMessages<T>) {
      for (auto& m : t.source_messages()) frames.push_back(detail::Frame{std::move(m), {}, nullptr, typeid(void), true});
    }
  }

  std::shared_ptr<Impl> m_impl;
};

template <class T>
using Result = std::expected<T, Error>;

// Whether errors made from now on carry a backtrace. Off until the entry
// point has read the environment's choice.
void set_backtrace_capture(bool enabled);

// Turns any error into the general error value.
inline Error into_error(Error e) { return e; }
template <TypedError T>
Error into_error(T e) { return Error::from(std::move(e)); }

// Put a context above the error of a result, whatever its error type.
template <class T, class E, class C>
Result<T> with_context(std::expected<T, E> r, C ctx) {
  if (r) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }
  Error inner = into_error(std::move(r).error());
  if constexpr (std::is_convertible_v<C, std::string>)
    return std::unexpected(std::move(inner).context(std::string(std::move(ctx))));
  else
    return std::unexpected(inner.context(std::move(ctx)));
}

// Lazily built context: only formats when the result is an error.
template <class T, class E, class F>
  requires std::is_invocable_v<F>
Result<T> with_context_fn(std::expected<T, E> r, F&& make_ctx) {
  if (r) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }
  return with_context(std::expected<T, E>(std::unexpect, std::move(r).error()), make_ctx());
}

}  // namespace morvel

// TRY(expr): evaluates a std::expected; on error returns it (converted to the
// general error value) from the enclosing function, else yields the value.
#define MORVEL_CONCAT_(a, b) a##b
#define MORVEL_CONCAT(a, b) MORVEL_CONCAT_(a, b)
#define TRY(expr)                                                                  \
  ({                                                                               \
    auto&& MORVEL_CONCAT(_try_r, __LINE__) = (expr);                               \
    if (!MORVEL_CONCAT(_try_r, __LINE__))                                          \
      return std::unexpected(::morvel::into_error(                                 \
          std::move(MORVEL_CONCAT(_try_r, __LINE__)).error()));                    \
    std::move(MORVEL_CONCAT(_try_r, __LINE__)).value();                            \
  })
// TRY_ASSIGN(var, expr): declares `var` from the value of a successful result.
#define TRY_ASSIGN(var, expr)                                                      \
  auto&& MORVEL_CONCAT(_try_a, __LINE__) = (expr);                                 \
  if (!MORVEL_CONCAT(_try_a, __LINE__))                                            \
    return std::unexpected(::morvel::into_error(                                   \
        std::move(MORVEL_CONCAT(_try_a, __LINE__)).error()));                      \
  var = std::move(MORVEL_CONCAT(_try_a, __LINE__)).value()
// TRY_TYPED(expr): as TRY, but keeps the error type (for functions whose
// result carries a typed error rather than the general error value).
#define TRY_TYPED(expr)                                                            \
  ({                                                                               \
    auto&& MORVEL_CONCAT(_try_t, __LINE__) = (expr);                               \
    if (!MORVEL_CONCAT(_try_t, __LINE__))                                          \
      return std::unexpected(std::move(MORVEL_CONCAT(_try_t, __LINE__)).error());  \
    std::move(MORVEL_CONCAT(_try_t, __LINE__)).value();                            \
  })
