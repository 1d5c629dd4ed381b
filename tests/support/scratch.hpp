#pragma once
// A fresh scratch folder per test, removed afterwards unless the test failed
// (then it is kept and its path printed, to look at what went wrong).

#include <cstdio>
#include <filesystem>
#include <string>

namespace morvel::test {

class ScratchDir {
 public:
  ScratchDir();
  // One in `base` (another file system, say) instead of the temporary folder.
  explicit ScratchDir(const std::filesystem::path& base);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return m_path / p; }

 private:
  std::filesystem::path m_path;
};

// Whole-file helpers for fixtures.
void write_file(const std::filesystem::path& p, std::string_view content);
std::string read_file(const std::filesystem::path& p);
// Whether the folder at `dir` holds nothing (a download cache that no
// archive, partial file or lock file is left in).
bool holds_nothing(const std::filesystem::path& dir);
// Everything written so far to an open stdio stream (a temporary file).
std::string stream_contents(std::FILE* file);

}  // namespace morvel::test
