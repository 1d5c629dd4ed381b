#pragma once
// Reading a downloaded archive: one open file behind an 8 MiB buffer, so the
// unpacker and the hasher make few, large reads.

#include <cstdio>
#include <filesystem>
#include <span>
#include <utility>

#include "errors/error.hpp"

namespace morvel::dist::component {

class DownloadReader {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8 * 1024 * 1024;

  DownloadReader(DownloadReader&& o) noexcept : m_file(std::exchange(o.m_file, nullptr)) {}
  DownloadReader& operator=(DownloadReader&&) = delete;
  DownloadReader(const DownloadReader&) = delete;
  DownloadReader& operator=(const DownloadReader&) = delete;
  ~DownloadReader();

  // Fills `buf` as far as the file allows; 0 at the end of the file.
  Result<std::size_t> read(std::span<char> buf);

 private:
  friend Result<DownloadReader> open_download_reader(const std::filesystem::path& path);
  explicit DownloadReader(std::FILE* f);
  std::FILE* m_file;
};

// Failure is ReadingFile ("downloaded", path), over the system's error when
// the file could not be opened.
Result<DownloadReader> open_download_reader(const std::filesystem::path& path);

}  // namespace morvel::dist::component
