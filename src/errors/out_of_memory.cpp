#include "errors/out_of_memory.hpp"

#include <cerrno>
#include <cstdlib>

namespace morvel {
namespace {

const Error* g_plain = nullptr;

}  // namespace

void prepare_out_of_memory() noexcept {
  // Made once, while there is memory for it; a copy only shares it.
  static const Error* plain = [] () noexcept -> const Error* {
    try {
      return new Error(Error::from(IoError::from_errno(ENOMEM)).context("out of memory"));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  g_plain = plain;
}

Error out_of_memory(std::string_view doing) noexcept {
  try {
    Error cause = Error::from(IoError::from_errno(ENOMEM));
    return doing.empty() ? cause.context("out of memory") : cause.context(fmt::format("out of memory while {}", doing));
  } catch (const std::bad_alloc&) {
  }
  prepare_out_of_memory();
  // Nothing left at all: there is no way to report, only to stop.
  if (!g_plain) std::abort();
  return *g_plain;
}

}  // namespace morvel
