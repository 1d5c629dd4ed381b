#pragma once
// A byte source read front to back: the compressed archive, a decoder over
// it, or the content of one tar entry.

#include <cstddef>
#include <span>
#include <string>
#include <utility>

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

// A damaged or unreadable stream, as the I/O error that readers report.
inline Error io(std::string text) { return Error::from(IoError::other(std::move(text))); }

}  // namespace morvel::archive
