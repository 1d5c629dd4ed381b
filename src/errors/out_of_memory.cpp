#include "errors/out_of_memory.hpp"

#include <cerrno>
#include <cstdlib>

namespace morvel {
namespace {

// Made once, while there is memory for it (the first call may come from any
// thread; the static's initialisation is thread-safe); a copy only shares it.
const Error* plain_out_of_memory() noexcept {
  static const Error* plain = [] () noexcept -> const Error* {
    try {
      return new Error(Error::from(IoError::from_errno(ENOMEM)).context("out of memory"));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  return plain;
}

}  // namespace

void prepare_out_of_memory() noexcept { (void)plain_out_of_memory(); }

Error out_of_memory(std::string_view doing) noexcept {
  try {
    Error cause = Error::from(IoError::from_errno(ENOMEM));
    return doing.empty() ? cause.context("out of memory") : cause.context(fmt::format("out of memory while {}", doing));
  } catch (const std::bad_alloc&) {
  }
  const Error* plain = plain_out_of_memory();
  // Nothing left at all: there is no way to report, only to stop.
  if (!plain) std::abort();
  return *plain;
}

}  // namespace morvel
