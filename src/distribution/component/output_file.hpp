#pragma once
// A file being written by the component code, behind an 8 KiB buffer. New
// files are created exclusively: if anything (a file, a directory, even a
// dangling link) appeared at the path since it was checked, creation fails
// instead of truncating or writing through it.

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#include "errors/error.hpp"

namespace morvel::dist::component {

class OutputFile {
 public:
  // Errors are the I/O error alone; callers add what the file is.
  static Result<OutputFile> create_new(const std::filesystem::path& path);
  // Creates or truncates.
  static Result<OutputFile> open_truncate(const std::filesystem::path& path);

  OutputFile(OutputFile&& o) noexcept : m_file(std::exchange(o.m_file, nullptr)) {}
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  Result<void> write(std::string_view data);
  Result<void> flush();
  // Flushes and closes; the file is closed whatever the outcome.
  Result<void> close();

 private:
  explicit OutputFile(std::FILE* f);
  std::FILE* m_file = nullptr;
};

}  // namespace morvel::dist::component
