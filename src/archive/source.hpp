#pragma once
// A byte source read front to back: the compressed archive, a decoder over
// it, or the content of one tar entry.

#include <cstddef>
#include <span>

#include "errors/error.hpp"

namespace morvel::archive {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `buf.size()` bytes; 0 only at the end of the stream.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
};

// Fills `buf` completely unless the stream ends first; the count read.
Result<std::size_t> read_full(ByteSource& src, std::span<char> buf);

}  // namespace morvel::archive
