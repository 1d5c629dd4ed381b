#pragma once
// Scratch files and directories under one root (the "tmp" folder of the
// morvel home). Each item owns its path and deletes what is still there when
// dropped; a failed deletion is only logged.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.hpp"

namespace morvel::utils::temp {

namespace fs = std::filesystem;

// What failed while making a temporary item; a context above the I/O error.
struct CreatingError {
  enum class Kind { Root, File, Directory };
  Kind kind;
  fs::path path;

  std::string message() const;
  std::string debug() const;
};

// Owns one temporary directory; dropping it removes the tree.
class Dir {
 public:
  explicit Dir(fs::path path) : m_path(std::move(path)) {}
  Dir(Dir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  const fs::path& path() const { return m_path; }
  // Lets go of the directory: it is no longer deleted when this is dropped.
  fs::path release() && { return std::exchange(m_path, {}); }

 private:
  fs::path m_path;  // empty once moved from
};

// Owns one temporary file; dropping it removes the file if a regular file is
// still at that path (a link or a directory there is left alone).
class File {
 public:
  explicit File(fs::path path) : m_path(std::move(path)) {}
  File(File&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  const fs::path& path() const { return m_path; }
  // Lets go of the file: it is no longer deleted when this is dropped.
  fs::path release() && { return std::exchange(m_path, {}); }

 private:
  fs::path m_path;
};

class Context {
 public:
  Context(fs::path root_directory, std::string dist_server)
      : m_root_directory(std::move(root_directory)), m_dist_server(std::move(dist_server)) {}

  const fs::path& root_directory() const { return m_root_directory; }
  const std::string& dist_server() const { return m_dist_server; }

  // A new empty directory named "<16 random chars>_dir".
  Result<Dir> new_directory() const;
  // A new empty file named "<16 random chars>_file<suffix>".
  Result<File> new_file(std::string_view suffix = "") const;

 private:
  Result<void> create_root() const;

  fs::path m_root_directory;
  std::string m_dist_server;
};

}  // namespace morvel::utils::temp
