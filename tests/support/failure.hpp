#pragma once
// Reading the error of a result a test expects to fail. A success throws,
// which GoogleTest reports as a failure of that one test; reading `.error()`
// of a success instead would be undefined and could end the whole binary.

#include <expected>
#include <stdexcept>
#include <utility>

namespace morvel::test {

template <class T, class E>
E failure(std::expected<T, E> r) {
  if (r.has_value()) throw std::runtime_error("expected a failure, but the operation succeeded");
  return std::move(r).error();
}

}  // namespace morvel::test
