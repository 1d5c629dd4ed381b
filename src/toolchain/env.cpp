/*
 * Reads an environment variable straight from the process, treating an unset, empty or non-UTF-8
 * value alike as absent.
 */
#include "toolchain/env.hpp"

#include <cstdlib>

#include "errors/text.hpp"

namespace morvel::toolchain::detail {

std::optional<std::string> non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace morvel::toolchain::detail
