#pragma once
// The disk operations that carry out an item. Each runs inside the timing
// trace's scopes ("create_dir", "creat", "write", "write_segment",
// "EOF_chunk", "close") when the trace is on. Files are created with the
// item's permission bits (subject to the umask) and never through a
// symbolic link at the last element.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "diskio/buffer.hpp"
#include "errors/error.hpp"

namespace morvel::diskio {

using IoResult = std::expected<void, IoError>;

// Creates exactly one directory; its parent must exist, and an existing
// directory is an error. The owner keeps full access whatever `mode` says,
// so the directory's contents can still be written and later removed.
IoResult perform_dir(const std::filesystem::path& path, std::uint32_t mode);
// Creates or truncates the file and writes all of `contents`.
IoResult write_whole_file(const std::filesystem::path& path, std::span<const char> contents, std::uint32_t mode);
// Creates or truncates the file and writes the chunks `next` yields until an
// empty one (the end marker), reporting each written length (0 for the
// marker). A source that ends (none) before the marker is an error.
IoResult write_chunked_file(const std::filesystem::path& path, const std::function<std::optional<IoBuffer>()>& next,
                            std::uint32_t mode, const std::function<void(std::uint64_t, std::optional<std::size_t>)>& report_chunk);

// An open file for the chunk-by-chunk writers.
class OpenFile {
 public:
  static std::expected<OpenFile, IoError> create(const std::filesystem::path& path, std::uint32_t mode);
  OpenFile(OpenFile&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)), m_name(std::move(o.m_name)) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();
  IoResult write_all(std::span<const char> bytes, const char* scope);
  // Closes and reports the close's own error (some file systems only
  // report a failed write there).
  IoResult close();
  bool is_open() const { return m_fd >= 0; }

 private:
  OpenFile(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
  int m_fd = -1;
  std::string m_name;  // for trace scopes
};

}  // namespace morvel::diskio
